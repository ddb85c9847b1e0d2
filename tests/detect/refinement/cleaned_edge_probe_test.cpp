#include "detect/refinement/cleaned_edge_probe.hpp"

#include "detect/refinement/cleanup_scenes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::chosen_box;
using testing::painted_raster;

// A 200 x 200 box at (100, 50) in a 400 x 400 raster; a bright band of
// `bright` runs down the scan and reaches `left_depth` columns into the box
// at its left edge and `right_depth` at its right edge, over the rows above
// `rows_to`. Everything else is dark.
struct BandScene {
    std::int64_t left_depth = 0;
    std::int64_t right_depth = 0;
    double bright = 0.875;
    double dark = 0.125;
    std::int64_t rows_to = 400;
};

LumaRaster band_scene(const BandScene& s) {
    return painted_raster(400, 400, [&](std::int64_t x, std::int64_t y) {
        const bool band = y < s.rows_to && (x < 100 + s.left_depth || x >= 300 - s.right_depth);
        return band ? s.bright : s.dark;
    });
}

const CropBox kBox{100, 50, 300, 250};

TEST(CleanedEdgeProbe, CountsHowFarABandReachesPastTheEdge) {
    struct Case {
        std::string name;
        BandScene scene;
        CleanedEdgeInsets expected;
    };
    // L is 2 for this box. The probe rows start at 53, 56, 59, 62, 65, 68.
    const std::vector<Case> cases = {
        {"band ending at the edge", {0, 0}, {0, 0}},
        {"band one column inside", {1, 0}, {3, 0}},
        {"band two columns inside", {2, 1}, {4, 3}},
        {"band three columns inside", {3, 2}, {5, 4}},
        {"band four columns inside is picture", {4, 3}, {0, 5}},
        {"band too dim", {.left_depth = 2, .right_depth = 2, .bright = 0.44}, {0, 0}},
        {"fall too shallow", {.left_depth = 2, .right_depth = 2, .bright = 0.5, .dark = 0.48},
         {0, 0}},
        {"band in 5 probe rows only", {.left_depth = 3, .right_depth = 3, .rows_to = 66}, {0, 0}},
        {"band in 6 probe rows", {.left_depth = 3, .right_depth = 3, .rows_to = 69}, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanedEdgeInsets got = probe_cleaned_edges(chosen_box(kBox), band_scene(c.scene));
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.right, c.expected.right);
    }
}

TEST(CleanedEdgeProbe, LooksAtTheBoxAngle) {
    // The scene turned so that the view at 90 degrees shows it upright:
    // that view reads raster (y, 399 - x) at view point (x, y).
    const LumaRaster upright = band_scene({2, 3});
    const LumaRaster turned = painted_raster(400, 400, [&](std::int64_t u, std::int64_t v) {
        return upright.samples[static_cast<std::size_t>((399 - v) + 400 * u)];
    });
    const CleanedEdgeInsets got = probe_cleaned_edges(chosen_box(kBox, 90.0), turned);
    EXPECT_EQ(got.left, 4u);
    EXPECT_EQ(got.right, 5u);
}

TEST(CleanedEdgeProbe, LargeBoxesAddToTheirLargerLimit) {
    // A 600 x 600 box: L = 3.
    const LumaRaster raster = painted_raster(700, 700, [](std::int64_t x, std::int64_t) {
        return x < 52 ? 0.875 : 0.125;
    });
    const CleanedEdgeInsets got = probe_cleaned_edges(chosen_box({50, 50, 650, 650}), raster);
    EXPECT_EQ(got.left, 5u);
    EXPECT_EQ(got.right, 0u);
}

}  // namespace
}  // namespace kestrine
