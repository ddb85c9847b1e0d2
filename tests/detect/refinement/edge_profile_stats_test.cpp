#include "detect/refinement/edge_profile_stats.hpp"

#include "detect/refinement/cleanup_scenes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::chosen_box;
using testing::painted_raster;

using Profile = std::function<double(std::int64_t)>;

// Every pixel holds g(o), o being its inward offset from one edge of the box
// (negative outside), so that every profile across that edge reads g.
LumaRaster across_edge(std::uint64_t width, std::uint64_t height, const CropBox& b,
                       unsigned edge, const Profile& g) {
    const auto l = static_cast<std::int64_t>(b.left);
    const auto t = static_cast<std::int64_t>(b.top);
    const auto r = static_cast<std::int64_t>(b.right);
    const auto bo = static_cast<std::int64_t>(b.bottom);
    return painted_raster(width, height, [&](std::int64_t x, std::int64_t y) {
        switch (edge) {
            case kEdgeLeft: return g(x - l);
            case kEdgeTop: return g(y - t);
            case kEdgeRight: return g(r - 1 - x);
            default: return g(bo - 1 - y);
        }
    });
}

// Offsets below `at` read `before`, the others `after`.
Profile step(std::int64_t at, double before, double after) {
    return [=](std::int64_t o) { return o < at ? before : after; };
}

template <class T>
std::vector<T> repeat(T v) {
    return std::vector<T>(kEdgeProfiles, v);
}

struct Expected {
    std::vector<std::uint64_t> crossings = {};
    std::vector<double> peaks = {};
    std::vector<std::uint64_t> drops = {};
    std::uint64_t bright = 0;
    std::uint64_t very_bright = 0;
    std::uint64_t sharp = 0;
    std::array<std::uint64_t, 7> steps{};
    std::array<std::uint64_t, 4> rim{};
    std::array<std::uint64_t, 4> dark{};
    std::uint64_t plateau = 0;
    double outer = 0.0;
    double edge = 0.0;
};

void expect_stats(const EdgeProfileStats& s, const Expected& e) {
    EXPECT_EQ(s.crossings, e.crossings);
    EXPECT_EQ(s.peaks, e.peaks);
    EXPECT_EQ(s.drops, e.drops);
    EXPECT_EQ(s.bright_peaks, e.bright);
    EXPECT_EQ(s.very_bright_peaks, e.very_bright);
    EXPECT_EQ(s.sharp_drops, e.sharp);
    EXPECT_EQ(s.step_counts, e.steps);
    EXPECT_EQ(s.rim_bins, e.rim);
    EXPECT_EQ(s.dark_bins, e.dark);
    EXPECT_EQ(s.plateau_count, e.plateau);
    EXPECT_EQ(s.outer_step_sum, e.outer);
    EXPECT_EQ(s.edge_step_sum, e.edge);
}

// Both boxes are 200 px on their shorter side: the outside sample lies 3 px
// out, the peak is looked for up to offset 3 and the drop up to offset 6.
struct Layout {
    std::uint64_t width;
    std::uint64_t height;
    CropBox box;
};
const Layout kFramed{500, 300, {100, 50, 400, 250}};  // 300 x 200
const Layout kSquare{400, 400, {100, 50, 300, 250}};  // 200 x 200

EdgeProfileStats classify(const Layout& at, unsigned edge, const Profile& g) {
    const LumaRaster raster = across_edge(at.width, at.height, at.box, edge, g);
    const RotatedView view(raster, 0.0);
    const CleanupBox box = cleanup_box(chosen_box(at.box), at.width, at.height);
    return classify_edge_profiles(view, box, edge_record(box, edge));
}

struct ProfileCase {
    std::string name;
    Layout at;
    Profile g;
    Expected expected;
};

TEST(EdgeProfiles, ClassifiesDarkFilmOutsideEveryEdge) {
    std::array<std::uint64_t, 7> rise_at_1{};
    rise_at_1[1] = 64;
    const std::vector<ProfileCase> cases = {
        {"rise out of dark film at offset 2", kFramed, step(2, 0.05, 0.7),
         {.crossings = repeat<std::uint64_t>(2), .peaks = repeat(0.7), .bright = 64}},
        // Peak at offset 1, fall below the peak at offset 4.
        {"bright band falling off", kFramed,
         [](std::int64_t o) { return o < 1 ? 0.05 : o < 4 ? 0.95 : 0.3; },
         {.crossings = repeat<std::uint64_t>(1),
          .peaks = repeat(0.95),
          .drops = repeat<std::uint64_t>(4),
          .bright = 64,
          .very_bright = 64}},
        {"bright band falling off, square box", kSquare,
         [](std::int64_t o) { return o < 1 ? 0.05 : o < 4 ? 0.95 : 0.3; },
         {.crossings = repeat<std::uint64_t>(1),
          .peaks = repeat(0.95),
          .drops = repeat<std::uint64_t>(4),
          .bright = 64,
          .very_bright = 64,
          .sharp = 64,
          .steps = rise_at_1}},
        {"film of 0.36 outside adds nothing", kFramed, step(0, 0.36, 0.9), {}},
        {"dim peak gives no drop", kFramed,
         [](std::int64_t o) { return o < 1 ? 0.05 : o < 3 ? 0.5 : 0.1; },
         {.crossings = repeat<std::uint64_t>(1), .peaks = repeat(0.5)}},
        {"grey film gives no crossing", kFramed, step(0, 0.25, 0.8),
         {.peaks = repeat(0.8), .bright = 64}},
        {"too small a rise gives no crossing", kFramed, step(1, 0.05, 0.2),
         {.peaks = repeat(0.2)}},
        // A later sample as bright as the peak does not move it from
        // offset 1 to 3, so only the rise at offset 1 counts as a step.
        {"equal later sample keeps the first peak", kSquare,
         [](std::int64_t o) {
             const double g[] = {0.05, 0.7, 0.6, 0.7};
             return o < 0 ? 0.05 : o < 4 ? g[o] : 0.2;
         },
         {.crossings = repeat<std::uint64_t>(1),
          .peaks = repeat(0.7),
          .drops = repeat<std::uint64_t>(4),
          .bright = 64,
          .sharp = 64,
          .steps = rise_at_1}},
        {"fall at the deepest offset looked at", kFramed,
         [](std::int64_t o) { return o < 1 ? 0.05 : o < 6 ? 0.95 : 0.3; },
         {.crossings = repeat<std::uint64_t>(1),
          .peaks = repeat(0.95),
          .drops = repeat<std::uint64_t>(6),
          .bright = 64,
          .very_bright = 64}},
        {"fall one deeper is not seen", kFramed,
         [](std::int64_t o) { return o < 1 ? 0.05 : o < 7 ? 0.95 : 0.3; },
         {.crossings = repeat<std::uint64_t>(1),
          .peaks = repeat(0.95),
          .bright = 64,
          .very_bright = 64}},
    };
    for (const ProfileCase& c : cases) {
        for (unsigned edge = kEdgeLeft; edge <= kEdgeBottom; ++edge) {
            SCOPED_TRACE(c.name + ", edge " + std::to_string(edge));
            expect_stats(classify(c.at, edge, c.g), c.expected);
        }
    }
}

TEST(EdgeProfiles, FlatPlateauOnlyBesideASquareBox) {
    // Bright film, a dark line just outside the edge, a grey picture.
    const Profile g = [](std::int64_t o) { return o <= -2 ? 0.875 : o == -1 ? 0.5 : 0.75; };
    for (const unsigned edge : {kEdgeLeft, kEdgeRight}) {
        SCOPED_TRACE(edge);
        expect_stats(classify(kSquare, edge, g), {.plateau = 64, .outer = 64.0, .edge = -64.0});
        expect_stats(classify(kFramed, edge, g), {});
    }
    expect_stats(classify(kSquare, kEdgeTop, g), {});
}

TEST(EdgeProfiles, BrightRimOnlyWhereASquareBoxTouchesTheRasterEdge) {
    // Two rows of bright rim inside the edge, grey below.
    const Profile g = step(2, 0.8, 0.5);
    const std::array<std::uint64_t, 4> all{16, 16, 16, 16};
    // Within 400 / 80 = 5 rows of the raster's top and bottom, or not.
    const Layout near_top{400, 400, {100, 5, 300, 205}};
    const Layout below_top{400, 400, {100, 6, 300, 206}};
    const Layout near_bottom{400, 400, {100, 195, 300, 395}};
    expect_stats(classify(near_top, kEdgeTop, g), {.rim = all});
    expect_stats(classify(below_top, kEdgeTop, g), {});
    expect_stats(classify(near_bottom, kEdgeBottom, g), {.rim = all});
    expect_stats(classify(near_top, kEdgeBottom, g), {});
    // A framed box close to the top has no rim test.
    expect_stats(classify(Layout{500, 400, {100, 5, 400, 205}}, kEdgeTop, g), {});
}

TEST(EdgeProfiles, ProfilesAlongATopEdgeFollowItsColumns) {
    // Dark film with a bright line past it (a dark-border profile) only
    // above the columns left of the box's middle: profiles 0 to 31 lie
    // there, (k + 2) x 300 / 67 < 150, and count in the first two groups.
    const CropBox b = kFramed.box;
    const LumaRaster raster =
        painted_raster(kFramed.width, kFramed.height, [&](std::int64_t x, std::int64_t y) {
            const std::int64_t o = y - static_cast<std::int64_t>(b.top);
            if (x >= 250) return o < 0 ? 0.8 : 0.3;
            return o == -2 ? 0.8 : o < 0 ? 0.05 : 0.3;
        });
    const RotatedView view(raster, 0.0);
    const CleanupBox box = cleanup_box(chosen_box(b), kFramed.width, kFramed.height);
    const EdgeProfileStats top = classify_edge_profiles(view, box, edge_record(box, kEdgeTop));
    EXPECT_EQ(top.dark_bins, (std::array<std::uint64_t, 4>{16, 16, 0, 0}));
    EXPECT_EQ(top.peaks, std::vector<double>(32, 0.3));
    EXPECT_EQ(top.crossings, std::vector<std::uint64_t>(32, 0));
}

TEST(EdgeProfiles, ProfilesAlongALeftEdgeFollowItsRows) {
    // Dark film with a rise outside the upper half of the left edge only:
    // (k + 2) x 200 / 67 < 100 for the profiles 0 to 31.
    const CropBox b = kFramed.box;
    const LumaRaster raster =
        painted_raster(kFramed.width, kFramed.height, [&](std::int64_t x, std::int64_t y) {
            const std::int64_t o = x - static_cast<std::int64_t>(b.left);
            const bool upper = y < static_cast<std::int64_t>(b.top) + 100;
            return o < 2 ? (upper ? 0.05 : 0.6) : 0.7;
        });
    const RotatedView view(raster, 0.0);
    const CleanupBox box = cleanup_box(chosen_box(b), kFramed.width, kFramed.height);
    const EdgeProfileStats left = classify_edge_profiles(view, box, edge_record(box, kEdgeLeft));
    EXPECT_EQ(left.crossings, std::vector<std::uint64_t>(32, 2));
}

}  // namespace
}  // namespace kestrine
