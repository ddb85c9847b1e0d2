#include "detect/close/four_edge_fit.hpp"

#include "close_scenes.hpp"
#include "detect/close/detect_35mm_strip.hpp"
#include "detect/close/edge_offset_vote.hpp"
#include "detect/close/side_sampling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace kestrine {
namespace {

using testing::picture;
using testing::render_turned;
using testing::strip_raster;
using testing::StripScene;

// A frame holding a picture in a flat surround; each side's surround may
// have its own brightness. Over the columns left of `flat_top_until` the
// picture's first 40 rows under the top edge take the top surround's
// brightness, so that the edge shows no step there.
struct SurroundScene {
    std::uint64_t width = 900;
    std::uint64_t height = 600;
    std::array<double, 4> inset{45, 30, 45, 30};  // left, top, right, bottom
    std::array<double, 4> outside{0.8, 0.8, 0.8, 0.8};
    double flat_top_until = 0.0;
    double slope = 0.0;
};

LumaRaster surround_raster(const SurroundScene& s) {
    const double W = double(s.width);
    const double H = double(s.height);
    return render_turned(s.width, s.height, s.slope, [&](double u, double v) {
        const double R = W - s.inset[2];
        const double B = H - s.inset[3];
        if (v < s.inset[1]) return s.outside[1];
        if (v >= B) return s.outside[3];
        if (u < s.inset[0]) return s.outside[0];
        if (u >= R) return s.outside[2];
        if (u < s.flat_top_until && v < s.inset[1] + 40.0) return s.outside[1];
        return picture(u, v);
    });
}

std::optional<FormatResult> detect(const LumaRaster& raster,
                                   std::optional<PerforationPrior> prior = std::nullopt) {
    const DetectContext context(std::move(prior), {}, raster, 0.5, false);
    return detect_35mm_strip(context, 5.0);
}

std::optional<FormatResult> fit_wide(const LumaRaster& raster, double level, bool bright,
                                     double left_level) {
    return fit_four_edges(raster, sample_side_profiles(raster, ProfileLayout::wide, 0),
                          std::nullopt, {left_level, level, level, level}, 5.0, bright);
}

std::optional<FormatResult> fit_wide(const LumaRaster& raster, double level) {
    return fit_wide(raster, level, false, level);
}

struct Box {
    std::uint64_t left, top, right, bottom;
};

void expect_box(const FrameCandidate& c, const Box& box, double slack, const std::string& name) {
    EXPECT_NEAR(double(c.left), double(box.left), slack) << name;
    EXPECT_NEAR(double(c.top), double(box.top), slack) << name;
    EXPECT_NEAR(double(c.right), double(box.right), slack) << name;
    EXPECT_NEAR(double(c.bottom), double(box.bottom), slack) << name;
}

TEST(FourEdgeFit, SideLevelRouteFindsAFrameInAFlatSurround) {
    // An 810 x 540 frame in a surround at 0.8: no dark borders, no prior,
    // so the detector reads the level from the sides' histograms. Turned by
    // atan(0.005) = 0.29 degrees, the edges still agree on one slope.
    struct Case {
        std::string name;
        double slope;
        double angle;
        double slack;
    };
    const Case cases[] = {
        {"square", 0.0, 0.0, 0.0},
        {"turned", 0.005, 0.29, 1.0},
    };
    for (const Case& c : cases) {
        SurroundScene scene;
        scene.slope = c.slope;
        const std::optional<FormatResult> found = detect(surround_raster(scene));
        ASSERT_TRUE(found.has_value()) << c.name;
        const FrameCandidate& chosen = found->chosen;
        expect_box(chosen, {45, 30, 855, 570}, c.slack, c.name);
        EXPECT_EQ(chosen.angle, c.angle) << c.name;
        EXPECT_EQ(chosen.state, kStateAccepted) << c.name;
        EXPECT_EQ(found->candidates.size(), 1u) << c.name;
    }
    // Every profile of the square frame steps at its edge.
    const std::optional<FormatResult> square = detect(surround_raster(SurroundScene{}));
    ASSERT_TRUE(square.has_value());
    EXPECT_EQ(square->chosen.edge, 1.0);
    EXPECT_EQ(square->chosen.edge_support, 1.0);
    EXPECT_EQ(square->chosen.edge_continuity, 1.0);
}

SurroundScene bright_scene() {
    // 864 x 576 of 900 x 600: 96 % both ways, as a frame on a light box.
    SurroundScene scene;
    scene.inset = {18, 12, 18, 12};
    scene.outside = {0.98, 0.98, 0.98, 0.98};
    return scene;
}

TEST(FourEdgeFit, BrightSurroundMustBeNearWhiteOnEverySide) {
    const std::optional<FormatResult> found = detect(surround_raster(bright_scene()));
    ASSERT_TRUE(found.has_value());
    expect_box(found->chosen, {18, 12, 882, 588}, 0.0, "detected");

    // The left surround traced at its own brightness: below 0.94 it is a
    // shadow or a holder rather than the light.
    struct Case {
        double left;
        bool found;
    };
    for (const Case c : {Case{0.95, true}, Case{0.94, true}, Case{0.93, false}}) {
        SurroundScene scene = bright_scene();
        scene.outside[0] = c.left;
        EXPECT_EQ(fit_wide(surround_raster(scene), 0.98, true, c.left).has_value(), c.found)
            << c.left;
    }
}

// The strip scene's frame (109, 72)-(791, 527), 682 pixels wide, with the
// prior's inner lines on its top and bottom edges.
PerforationPrior strip_prior() {
    PerforationPrior prior;
    prior.base = 0.8;
    prior.low = 72.0;
    prior.high = 527.0;
    prior.margin = 10.0;
    prior.scale_rows = 19.0;
    return prior;
}

TEST(FourEdgeFit, PriorRouteFindsTheFrameBetweenThePerforationRows) {
    struct Case {
        std::string name;
        double slope;
        double slack;
    };
    for (const Case& c : {Case{"square", 0.0, 0.0}, Case{"turned", 0.005, 1.0}}) {
        StripScene scene;
        scene.slope = c.slope;
        const std::optional<FormatResult> found = detect(strip_raster(scene), strip_prior());
        ASSERT_TRUE(found.has_value()) << c.name;
        expect_box(found->chosen, {109, 72, 791, 527}, c.slack, c.name);
        EXPECT_NEAR(found->chosen.angle, std::atan(c.slope) * 57.29577951308232, 0.02) << c.name;
    }
}

TEST(FourEdgeFit, PriorPinsTheFrameWidthAndItsTopAndBottom) {
    // The frame must be 35 to 37.5 mm wide at the prior's scale, and its
    // top and bottom within `margin` of the prior's lines.
    struct Case {
        std::string name;
        double millimetres;  // 682 pixels at the prior's scale
        double low_shift;
        double high_shift;
        bool found;
    };
    const Case cases[] = {
        {"36 mm", 36.0, 0.0, 0.0, true},
        {"34.9 mm", 34.9, 0.0, 0.0, false},
        {"35.1 mm", 35.1, 0.0, 0.0, true},
        {"37.4 mm", 37.4, 0.0, 0.0, true},
        {"37.6 mm", 37.6, 0.0, 0.0, false},
        {"low a margin off", 36.0, 10.0, 0.0, true},
        {"low beyond the margin", 36.0, 10.5, 0.0, false},
        {"high beyond the margin", 36.0, 0.0, -10.5, false},
    };
    const LumaRaster raster = strip_raster(StripScene{});
    const std::array<SideProfiles, 4> sets = sample_side_profiles(raster, ProfileLayout::prior, 0);
    for (const Case& c : cases) {
        PerforationPrior prior = strip_prior();
        prior.scale_rows = 682.0 / c.millimetres;
        prior.low += c.low_shift;
        prior.high += c.high_shift;
        const std::optional<FormatResult> found =
            fit_four_edges(raster, sets, prior, {0.8, 0.8, 0.8, 0.8}, 5.0, false);
        ASSERT_EQ(found.has_value(), c.found) << c.name;
        if (found) expect_box(found->chosen, {109, 72, 791, 527}, 0.0, c.name);
    }
}

TEST(FourEdgeFit, AMissingSideIsRebuiltAlongTheOtherSides) {
    // Above the frame the surround is darker than the level, so the top edge
    // cannot be traced from it; it is rebuilt from the step that its profiles
    // share, provided the step shows at both ends of the side (at least 4 of
    // the first 18 profiles, which lie at columns 90, 100, .. 260) and the
    // rebuilt side's outside is clearly darker than the film.
    struct Case {
        std::string name;
        double top_outside;
        double flat_top_until;
        double slope;
        bool found;
    };
    const Case cases[] = {
        {"darker top", 0.6, 0.0, 0.0, true},
        {"turned", 0.6, 0.0, 0.005, true},
        {"top slightly darker", 0.75, 0.0, 0.0, false},
        {"no step under 14 profiles", 0.6, 225.0, 0.0, true},
        {"no step under 15 profiles", 0.6, 235.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SurroundScene scene;
        scene.outside[1] = c.top_outside;
        scene.flat_top_until = c.flat_top_until;
        scene.slope = c.slope;
        const std::optional<FormatResult> found = fit_wide(surround_raster(scene), 0.8);
        ASSERT_EQ(found.has_value(), c.found) << c.name;
        if (!found) continue;
        expect_box(found->chosen, {45, 30, 855, 570}, c.slope == 0.0 ? 0.0 : 1.0, c.name);
        EXPECT_EQ(found->chosen.angle, c.slope == 0.0 ? 0.0 : 0.29) << c.name;
    }
}

TEST(FourEdgeFit, WeakTopEdgeIsRetracedAtTheOtherSidesLevel) {
    // Traced at the level 0.77, the sides whose film lies at 0.8 score 0.7,
    // the top, whose film lies at 0.815, only 0.175. Retraced at the others'
    // outside level 0.8 the top edge is strong and replaces the weak line.
    SurroundScene scene;
    scene.outside[1] = 0.815;
    const std::optional<FormatResult> found = fit_wide(surround_raster(scene), 0.77);
    ASSERT_TRUE(found.has_value());
    expect_box(found->chosen, {45, 30, 855, 570}, 0.0, "retraced");
    EXPECT_NEAR(found->chosen.edge_continuity, 0.7, 1e-9);
    EXPECT_NEAR(found->chosen.edge, (3 * 0.7 + 1.0) / 4.0, 1e-9);
}

// Film between dark borders (rows 0-9 and 590-599) with the frame
// (45, 30)-(855, 570). Outside the left edge, 28 of every 40 rows brighten
// to `lift` over columns 35 to 84, hiding the edge there.
LumaRaster lifted_left_raster(double lift) {
    return render_turned(900, 600, 0.0, [&](double u, double v) {
        if (v < 10.0 || v >= 590.0) return 0.1;
        const bool rows = v >= 30.0 && v < 570.0;
        if (rows && u >= 35.0 && u < 85.0 && std::fmod(v, 40.0) >= 12.0) return lift;
        if (rows && u >= 45.0 && u < 855.0) return picture(u, v);
        return 0.8;
    });
}

TEST(FourEdgeFit, AnUntraceableSideHandsTheFrameToTheVote) {
    // With the lifted rows the left edge cannot be traced; the film inside
    // dark borders lets the vote take over, whose crop clears each edge by
    // a pixel. Without them the left edge is traced and the lines decide.
    const LumaRaster lifted = lifted_left_raster(0.86);
    const std::array<SideProfiles, 4> sets = sample_side_profiles(lifted, ProfileLayout::wide, 0);
    const std::optional<FormatResult> voted = vote_edge_offsets(lifted, sets, 0.8, 5.0);
    ASSERT_TRUE(voted.has_value());
    const std::optional<FormatResult> found =
        fit_four_edges(lifted, sets, std::nullopt, {0.8, 0.8, 0.8, 0.8}, 5.0, false);
    ASSERT_TRUE(found.has_value());
    const FrameCandidate& v = voted->chosen;
    expect_box(found->chosen, {v.left, v.top, v.right, v.bottom}, 0.0, "voted");
    EXPECT_EQ(found->chosen.confidence, v.confidence);
    expect_box(v, {46, 31, 854, 569}, 0.0, "voted");

    const std::optional<FormatResult> traced = fit_wide(lifted_left_raster(0.8), 0.8);
    ASSERT_TRUE(traced.has_value());
    expect_box(traced->chosen, {45, 30, 855, 570}, 0.0, "traced");
}

// Film at 0.8 around a frame whose picture starts at column 45, rows
// `top` to 573. Columns 35 to 44 hold a band a little darker than the film,
// varying by `swing` from row to row: the frame's outer part under a mask
// edge, or a second border when it hardly varies.
LumaRaster inner_band_raster(double band, double swing, double top) {
    return render_turned(900, 600, 0.0, [&](double u, double v) {
        const bool rows = v >= top && v < 574.0;
        if (rows && u >= 35.0 && u < 45.0) return band + swing * std::sin(v * 0.1);
        if (rows && u >= 45.0 && u < 855.0) return picture(u, v);
        return 0.8;
    });
}

TEST(FourEdgeFit, NarrowFrameTakesTheFilmEdgeOutsideADarkerLeftBand) {
    // The left edge is traced at column 45, below a band darker than the
    // film. With the top at 27 the frame is 810 x 547, 10.5 pixels short of
    // 3:2; the film's own edge 10 pixels further out, with picture varying
    // just inside it, makes it 820 wide. A band that hardly varies is not
    // picture; a frame only 1.5 pixels short is left as it is.
    struct Case {
        std::string name;
        double band;
        double swing;
        double top;
        std::uint64_t left;
    };
    const Case cases[] = {
        {"picture in the band", 0.78, 0.035, 27.0, 35},
        {"even band", 0.78, 0.03, 27.0, 45},
        {"nearly 3:2", 0.78, 0.035, 33.0, 45},
    };
    for (const Case& c : cases) {
        const std::optional<FormatResult> found =
            fit_wide(inner_band_raster(c.band, c.swing, c.top), 0.8);
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(found->chosen.left, c.left) << c.name;
        EXPECT_EQ(found->chosen.right, 855u) << c.name;
    }
}

// Film between dark borders with the frame (45, 30)-(855, 570), lit at
// `light` beside the strip up to `light_until` pixels from the left and
// right borders. Above the top edge, two of every three profiles' columns
// brighten to 0.86 over rows 20 to 69, hiding the edge there.
LumaRaster lit_sides_raster(double light, double light_until) {
    return render_turned(900, 600, 0.0, [&](double u, double v) {
        if (v < 10.0 || v >= 590.0) return 0.1;
        if (u < light_until || u >= 900.0 - light_until) return light;
        const bool columns = u >= 45.0 && u < 855.0;
        if (columns && v >= 20.0 && v < 70.0 && std::fmod(u, 30.0) >= 8.0) return 0.86;
        if (columns && v >= 30.0 && v < 570.0) return picture(u, v);
        return 0.8;
    });
}

TEST(FourEdgeFit, VoteBesideALightNeedsFlatFilmOutsideItsEdges) {
    // The top edge cannot be traced, so the vote is asked. Beside a light
    // (at least 0.94) the voted frame stands only when the seven samples 4
    // to 10 outside its left and right edges (columns 36 to 42) are flat
    // film; a merely lighter surround is not trusted at all.
    struct Case {
        std::string name;
        double light;
        double light_until;
        bool found;
    };
    const Case cases[] = {
        {"film from column 20", 0.98, 20.0, true},
        {"film from column 36", 0.98, 36.0, true},
        {"film from column 40", 0.98, 40.0, false},
        {"surround at 0.9", 0.9, 20.0, false},
    };
    for (const Case& c : cases) {
        const LumaRaster raster = lit_sides_raster(c.light, c.light_until);
        const std::array<SideProfiles, 4> sets =
            sample_side_profiles(raster, ProfileLayout::wide, 0);
        const std::optional<FormatResult> voted = vote_edge_offsets(raster, sets, 0.8, 5.0);
        ASSERT_TRUE(voted.has_value()) << c.name;
        const std::optional<FormatResult> found =
            fit_four_edges(raster, sets, std::nullopt, {0.8, 0.8, 0.8, 0.8}, 5.0, false);
        ASSERT_EQ(found.has_value(), c.found) << c.name;
        if (!found) continue;
        expect_box(found->chosen, {46, 31, 854, 569}, 0.0, c.name);
        EXPECT_EQ(found->chosen.confidence, voted->chosen.confidence) << c.name;
    }
}

// A fixed pseudo-random grain in [-0.5, 0.5] per pixel.
double grain(double u, double v) {
    std::uint64_t h = (std::uint64_t(u) * 73856093u) ^ (std::uint64_t(v) * 19349663u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return double(h % 1000) / 999.0 - 0.5;
}

TEST(FourEdgeFit, GrainyFilmTakesTheLessConfidentOfTwoAgreeingBandVotes) {
    // The lifted-left scene under heavy grain: the vote on single-line
    // profiles fails, profiles averaged over 3 and over 7 lines both find the
    // frame and agree within H / 100 and 0.35 degrees.
    for (const double amount : {0.1, 0.12}) {
        LumaRaster raster = lifted_left_raster(0.86);
        for (std::uint64_t y = 0; y < raster.height; ++y) {
            for (std::uint64_t x = 0; x < raster.width; ++x) {
                double& sample = raster.samples[x + raster.width * y];
                sample = std::clamp(sample + amount * grain(double(x), double(y)), 0.0, 1.0);
            }
        }
        const std::array<SideProfiles, 4> sets =
            sample_side_profiles(raster, ProfileLayout::wide, 0);
        EXPECT_FALSE(vote_edge_offsets(raster, sets, 0.8, 5.0).has_value()) << amount;
        const std::optional<FormatResult> narrow = side_profile_sets(raster, 0.8, 5.0, 1);
        const std::optional<FormatResult> broad = side_profile_sets(raster, 0.8, 5.0, 3);
        ASSERT_TRUE(narrow && broad) << amount;
        const FrameCandidate& doubtful =
            narrow->chosen.confidence <= broad->chosen.confidence ? narrow->chosen : broad->chosen;
        EXPECT_NE(narrow->chosen.confidence, broad->chosen.confidence) << amount;

        const std::optional<FormatResult> found =
            fit_four_edges(raster, sets, std::nullopt, {0.8, 0.8, 0.8, 0.8}, 5.0, false);
        ASSERT_TRUE(found.has_value()) << amount;
        expect_box(found->chosen, {doubtful.left, doubtful.top, doubtful.right, doubtful.bottom},
                   0.0, "grain");
        EXPECT_EQ(found->chosen.confidence, doubtful.confidence) << amount;
        EXPECT_EQ(found->chosen.angle, doubtful.angle) << amount;
    }
}

}  // namespace
}  // namespace kestrine
