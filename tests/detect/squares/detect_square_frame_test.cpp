#include "detect/squares/detect_square_frame.hpp"

#include "detect/ranking/format_table.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "detect/squares/square_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrine {
namespace {

using testing::draw_square_scene;
using testing::scene_context;
using testing::SquareScene;

using Overlay = std::function<std::optional<double>(std::int64_t, std::int64_t)>;

std::optional<FormatResult> detect(const SquareScene& scene, double max_angle = 3.0,
                                   std::vector<PerforationBand> bands = {},
                                   std::optional<PerforationPrior> prior = std::nullopt) {
    const LumaRaster raster = draw_square_scene(scene);
    const DetectContext context = scene_context(raster, std::move(bands), std::move(prior));
    return detect_square_frame(context, max_angle);
}

SquareScene with_overlay(Overlay overlay) {
    SquareScene scene;
    scene.overlay = std::move(overlay);
    return scene;
}

// Twelve bright holes a quarter pitch long across the frame's columns, in
// the rows [y0, y1).
std::optional<double> holes(std::int64_t x, std::int64_t y, std::int64_t y0, std::int64_t y1,
                            double length = 0.25) {
    if (y < y0 || y >= y1 || x < 100 || x >= 600) return std::nullopt;
    const double pitch = 500.0 / 12.0;
    if (std::fmod(static_cast<double>(x - 100), pitch) < length * pitch) return 0.97;
    return std::nullopt;
}

void expect_box(const FrameCandidate& c, std::uint64_t left, std::uint64_t top, std::uint64_t right,
                std::uint64_t bottom) {
    EXPECT_EQ(c.left, left);
    EXPECT_EQ(c.top, top);
    EXPECT_EQ(c.right, right);
    EXPECT_EQ(c.bottom, bottom);
}

// The frame's columns 100 .. 599 between gaps ending at 99 and starting at
// 600; dark border rows 0 .. 5 and 506 .. 511 put both border lines at 6.5,
// so h = 499.
TEST(DetectSquareFrame, FindsTheFrameBetweenTheGaps) {
    const std::optional<FormatResult> result = detect(SquareScene{});
    ASSERT_TRUE(result.has_value());
    const FrameCandidate& c = result->chosen;
    expect_box(c, 100, 7, 600, 505);
    EXPECT_EQ(c.angle, 0.0);
    EXPECT_EQ(c.state, kStateAccepted);
    ASSERT_EQ(result->candidates.size(), 1u);
    EXPECT_EQ(result->candidates[0].left, c.left);
    EXPECT_EQ(result->candidates[0].confidence, c.confidence);
    EXPECT_EQ(result->candidate_count, 1u);
    EXPECT_EQ(result->evaluated_angle_count, 1u);

    // Clean steps score 1 on both sides and the borders agree in every
    // sampled column.
    EXPECT_EQ(c.edge, 1.0);
    EXPECT_EQ(c.edge_continuity, 1.0);
    EXPECT_EQ(c.edge_support, 1.0);
    EXPECT_EQ(c.stability, 0.0);
    EXPECT_NEAR(c.aspect, aspect_score(500, 498, format_spec("6x6").ratios), 1e-15);
    EXPECT_GT(c.texture, 0.05);
    const double pair_score = 1.0 - 5.0 * (500.0 / 499.0 - 1.0);
    EXPECT_NEAR(c.confidence, 0.15 * c.center + 0.2 * pair_score + 0.3 + 0.35 * c.aspect, 1e-12);
}

TEST(DetectSquareFrame, GatesOnPriorHeightAndShape) {
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        bool found;
    };
    const Case cases[] = {
        {760, 400, true}, {780, 400, false},  // width / height 1.9 and 1.95
        {480, 400, true}, {476, 400, false},  // 1.2 and 1.19
        {300, 180, true}, {300, 179, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        // A square frame between the border lines at 6.5, centred.
        SquareScene scene;
        scene.width = c.width;
        scene.height = c.height;
        const auto side = static_cast<std::int64_t>(c.height) - 13;
        scene.left = (static_cast<std::int64_t>(c.width) - side) / 2;
        scene.right = scene.left + side;
        const std::optional<FormatResult> result = detect(scene);
        ASSERT_EQ(result.has_value(), c.found);
        if (!result) continue;
        expect_box(result->chosen, static_cast<std::uint64_t>(scene.left), 7,
                   static_cast<std::uint64_t>(scene.right), c.height - 7);
    }
    // A perforation prior says 35 mm film.
    EXPECT_FALSE(detect(SquareScene{}, 3.0, {}, PerforationPrior{}).has_value());
}

// The scene turned by 1.3, -1.3 and 2 degrees: the border lines and the gap
// edges give the tilt, and the box is found upright in the turned raster.
TEST(DetectSquareFrame, MeasuresTheTilt) {
    for (const double angle : {1.3, -1.3, 2.0}) {
        SCOPED_TRACE(angle);
        SquareScene scene;
        scene.angle = angle;
        const std::optional<FormatResult> result = detect(scene);
        ASSERT_TRUE(result.has_value());
        const FrameCandidate& c = result->chosen;
        EXPECT_NEAR(c.angle, angle, 0.02);
        EXPECT_EQ(c.state, kStateAccepted);
        EXPECT_NEAR(static_cast<double>(c.left), 100.0, 1.0);
        EXPECT_NEAR(static_cast<double>(c.right), 600.0, 1.0);
        EXPECT_NEAR(static_cast<double>(c.top), 7.0, 1.0);
        EXPECT_NEAR(static_cast<double>(c.bottom), 505.0, 1.0);
    }
}

TEST(DetectSquareFrame, LimitsTheAngle) {
    SquareScene scene;
    scene.angle = 1.3;
    const std::optional<FormatResult> free = detect(scene, 3.0);
    ASSERT_TRUE(free.has_value());
    const double found = free->chosen.angle;
    // Up to 0.1 degree beyond the setting is pulled back to it; the sign of
    // the setting does not count.
    const std::optional<FormatResult> clamped = detect(scene, -(found - 0.05));
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->chosen.angle, found - 0.05);
    EXPECT_FALSE(detect(scene, found - 0.15).has_value());
}

// Gap bands whose brightness alternates between 0.93 and 0.87 every 8 rows.
std::optional<double> uneven_gaps(std::int64_t x, std::int64_t y) {
    const bool gap = (x >= 91 && x < 100) || (x >= 600 && x < 609);
    if (!gap || y < 6 || y >= 506) return std::nullopt;
    return (y / 8) % 2 == 0 ? 0.93 : 0.87;
}

// A frame reaching the raster edge at top and bottom (row 0 and the last row
// a little darker) has both border lines at 2: without bright rows at both
// ends nothing tells where the frame lies; with rows of holes there, the
// frame between them is found, and uneven gap bands are taken too. Bright
// rows also demand perforation rows on both sides of the frame.
TEST(DetectSquareFrame, BordersAtTheEdgeNeedBrightRows) {
    const auto darker_ends = [](std::int64_t, std::int64_t y) -> std::optional<double> {
        if (y == 0 || y == 511) return 0.2;
        return std::nullopt;
    };
    SquareScene bare = with_overlay(darker_ends);
    bare.border = 0;
    EXPECT_FALSE(detect(bare).has_value());

    SquareScene holed = with_overlay([&](std::int64_t x, std::int64_t y) {
        if (const auto v = holes(x, y, 0, 4, 0.3)) return v;
        if (const auto v = holes(x, y, 508, 512, 0.3)) return v;
        if (const auto v = darker_ends(x, y)) return v;
        return uneven_gaps(x, y);
    });
    holed.border = 0;
    const std::optional<FormatResult> result = detect(holed);
    ASSERT_TRUE(result.has_value());
    expect_box(result->chosen, 100, 2, 600, 510);
    EXPECT_EQ(result->chosen.state, kStateAccepted);

    // Bright film at both ends, but beside the neighbouring frames only: the
    // rows are bright, yet no rows of holes flank the frame itself.
    SquareScene bright_ends = with_overlay([&](std::int64_t x, std::int64_t y) {
        if ((y == 0 || y == 511) && (x < 91 || x >= 609)) return std::optional<double>(0.97);
        if (const auto v = darker_ends(x, y)) return v;
        return uneven_gaps(x, y);
    });
    bright_ends.border = 0;
    EXPECT_FALSE(detect(bright_ends).has_value());
}

// Holes in the border rows above the frame, below it, or both.
TEST(DetectSquareFrame, PerforationRowsOnBothSidesOrNeither) {
    struct Case {
        const char* name;
        bool top;
        bool bottom;
        bool found;
    };
    const Case cases[] = {
        {"above only", true, false, false},
        {"below only", false, true, false},
        {"both", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SquareScene scene = with_overlay([&](std::int64_t x, std::int64_t y) {
            if (c.top) {
                if (const auto v = holes(x, y, 1, 5)) return v;
            }
            return c.bottom ? holes(x, y, 507, 511) : std::nullopt;
        });
        const std::optional<FormatResult> result = detect(scene);
        ASSERT_EQ(result.has_value(), c.found);
        if (result) {
            EXPECT_EQ(result->chosen.state, kStateAccepted);
        }
    }
}

// The found box stays, but the scene is judged not to be a strip of square
// frames.
TEST(DetectSquareFrame, ReturnsDoubtfulFramesNotAccepted) {
    struct Case {
        const char* name;
        Overlay overlay;
        std::vector<PerforationBand> bands;
        std::uint8_t state;
        std::uint64_t top;
    };
    // Further gaps (0.97, brighter than the pair's 0.9) with edges at 25
    // and 749: 724 / 499 = 1.45 frame heights apart, or 624 / 499 = 1.25.
    const auto outer_gaps = [](std::int64_t right_edge) {
        return [=](std::int64_t x, std::int64_t) -> std::optional<double> {
            if ((x >= 16 && x < 25) || (x >= right_edge && x < right_edge + 9)) return 0.97;
            return std::nullopt;
        };
    };
    const auto bright_stripe = [](std::int64_t x, std::int64_t y) -> std::optional<double> {
        if (x >= 150 && x < 550 && y >= 250 && y < 260) return 0.95;
        return std::nullopt;
    };
    // No dark border above the frame: film base at the raster edge (rows 0 to
    // 4) gives the border in its place; a frame reaching the edge gives
    // none.
    const auto film_base = [](std::int64_t, std::int64_t y) -> std::optional<double> {
        if (y < 5) return 0.9;
        if (y < 6) return 0.3;
        return std::nullopt;
    };
    const auto no_border = [](std::int64_t, std::int64_t y) -> std::optional<double> {
        if (y < 6) return 0.3;
        return std::nullopt;
    };
    const PerforationBand across{false, 250, 259, 30.0};
    const Case cases[] = {
        {"gaps spaced like a wider frame", outer_gaps(749), {}, kStateNotAccepted, 7},
        {"gaps spaced closer", outer_gaps(649), {}, kStateAccepted, 7},
        {"a thin dark band across the frame", nullptr, {across}, kStateAccepted, 7},
        {"a band brighter than the film beside", bright_stripe, {across}, kStateNotAccepted, 7},
        {"the film base for a border", film_base, {}, kStateAccepted, 5},
        {"no border above", no_border, {}, kStateNotAccepted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FormatResult> result = detect(with_overlay(c.overlay), 3.0, c.bands);
        ASSERT_TRUE(result.has_value());
        expect_box(result->chosen, 100, c.top, 600, 505);
        EXPECT_EQ(result->chosen.state, c.state);
        EXPECT_EQ(result->candidates[0].state, c.state);
    }
}

// Gaps the ordinary scan passes over are still found: a gap only four
// columns wide, one frame height from the strong gap on the other side; and
// uneven gap bands, paired by the fallback when dark sides and clean borders
// make it trustworthy.
TEST(DetectSquareFrame, FindsGapsTheScanMisses) {
    struct Case {
        const char* name;
        Overlay overlay;
        std::uint64_t right;
    };
    const Case cases[] = {
        {"narrow left gap",
         [](std::int64_t x, std::int64_t) -> std::optional<double> {
             if (x >= 91 && x < 96) return 0.1;
             return std::nullopt;
         },
         600},
        // Sought from the left, the right edge is the frame's last column,
        // one short of where the scan puts a right gap line.
        {"narrow right gap",
         [](std::int64_t x, std::int64_t) -> std::optional<double> {
             if (x >= 604 && x < 609) return 0.1;
             return std::nullopt;
         },
         599},
        {"uneven gaps", uneven_gaps, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FormatResult> result = detect(with_overlay(c.overlay));
        ASSERT_TRUE(result.has_value());
        expect_box(result->chosen, 100, 7, c.right, 505);
        EXPECT_EQ(result->chosen.state, kStateAccepted);
        EXPECT_EQ(result->candidate_count, 1u);
    }
    SquareScene bright_surround = with_overlay(uneven_gaps);
    bright_surround.surround = 0.5;
    EXPECT_FALSE(detect(bright_surround).has_value());
}

// On a wide bright surround each side of the frame is a single step, which
// the scan reports g = 3 columns outside and inside the edge (97 and 103,
// 597 and 603): the pairs 97-597 and 103-603 fit equally well, and with no
// clear best there is no result.
TEST(DetectSquareFrame, NoClearBestPairGivesNothing) {
    SquareScene scene;
    scene.surround = 0.9;
    EXPECT_FALSE(detect(scene).has_value());
}

// A second right gap at 615 pairs with the left one 515 / 499 = 1.032 frame
// heights apart: listed, but well behind the pair at 600.
TEST(DetectSquareFrame, CountsThePairsConsidered) {
    const SquareScene scene =
        with_overlay([](std::int64_t x, std::int64_t) -> std::optional<double> {
            if (x >= 609 && x < 615) return 0.3;
            if (x >= 615 && x < 624) return 0.9;
            return std::nullopt;
        });
    const std::optional<FormatResult> result = detect(scene);
    ASSERT_TRUE(result.has_value());
    expect_box(result->chosen, 100, 7, 600, 505);
    EXPECT_EQ(result->candidate_count, 2u);
    EXPECT_EQ(result->candidates.size(), 1u);
}

// Neighbouring frames brighter than the dark-column test: the border lines
// must be dark themselves, and a missing one ends the search.
TEST(DetectSquareFrame, WithoutDarkSides) {
    SquareScene scene;
    scene.surround = 0.5;
    const std::optional<FormatResult> result = detect(scene);
    ASSERT_TRUE(result.has_value());
    expect_box(result->chosen, 100, 7, 600, 505);

    scene.overlay = [](std::int64_t, std::int64_t y) -> std::optional<double> {
        if (y < 5) return 0.9;
        if (y < 6) return 0.3;
        return std::nullopt;
    };
    EXPECT_FALSE(detect(scene).has_value());
}

}  // namespace
}  // namespace kestrine
