#include "detect/corners/corner_probe.hpp"

#include "detect/io/raster_fixtures.hpp"
#include "detect/refinement/cleanup_scenes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrine {
namespace {

using testing::painted_raster;

TEST(CornerProbe, AddViewSampleReadsTheThirdPointOfADiagonalTriple) {
    const LumaRaster coded = testing::coded_raster(20, 20);
    const RotatedView view(coded, 0.0);
    const CornerPoint right_top{5, 2, -1, 1};
    // k = -4 reads (5 + 3, 2 - 5): the row is not positive and reads as 0.
    EXPECT_EQ(add_view_sample(view, right_top, -4, 1.5), 1.5 + testing::code(8, 0));
    // k = 3 reads (5 - 4, 2 + 2).
    EXPECT_EQ(add_view_sample(view, right_top, 3, 0.0), testing::code(1, 4));
    // A column that comes out negative reads as 0 as well.
    EXPECT_EQ(add_view_sample(view, CornerPoint{1, 1, -1, -1}, 2, 0.0), testing::code(0, 0));
}

TEST(CornerProbe, BandIsThreePercentButFourBelowFive) {
    const std::pair<std::uint64_t, std::int32_t> cases[] = {
        {0, 4}, {100, 4}, {166, 4}, {167, 5}, {200, 6}, {300, 9}, {1000, 30}};
    for (const auto& [m, band] : cases) EXPECT_EQ(corner_band(m), band) << "m " << m;
}

// The left-top corner of a box at (50, 50): outside the box the film has
// the brightness `outside`, inside the brightness depends on the depth
// min(x - 50, y - 50) of the pixel.
struct CornerCase {
    std::string name;
    double outside;
    std::function<double(std::int64_t)> level;
    std::int32_t band;
    std::optional<std::uint64_t> expected;
};

std::function<double(std::int64_t)> step_at(std::int64_t depth, double mask, double picture) {
    return [=](std::int64_t c) { return c < depth ? mask : picture; };
}

TEST(CornerProbe, MeasuresTheDepthOfTheDiagonalStep) {
    const std::vector<CornerCase> cases = {
        {"step at depth 5", 0.125, step_at(5, 0.125, 0.875), 9, 6},
        {"step at depth 2 is too shallow", 0.125, step_at(2, 0.125, 0.875), 9, std::nullopt},
        {"step at depth 3", 0.125, step_at(3, 0.125, 0.875), 9, 4},
        // Inside minus outside is 2/3 of the mask's excess over the film.
        {"mask slightly brighter than the film", 0.125, step_at(5, 0.165, 0.875), 9, 6},
        {"mask too much brighter than the film", 0.125, step_at(5, 0.175, 0.875), 9,
         std::nullopt},
        {"step of 0.04 is too weak", 0.125, step_at(5, 0.125, 0.165), 9, std::nullopt},
        {"gradual ramp is no step", 0.125,
         [](std::int64_t c) { return std::min(0.875, 0.125 + 0.05 * double(c)); }, 9,
         std::nullopt},
        // Two equal two-step changes, at j = 3 and j = 6: the deeper one wins.
        {"equal steps take the deeper one", 0.125,
         [](std::int64_t c) { return c < 3 ? 0.125 : c < 6 ? 0.5 : 0.875; }, 9, 7},
        {"band 4 measures depth 3", 0.125, step_at(3, 0.125, 0.875), 4, 4},
        {"band 4 does not reach depth 4", 0.125, step_at(4, 0.125, 0.875), 4, std::nullopt},
        {"band 4 does not reach depth 5", 0.125, step_at(5, 0.125, 0.875), 4, std::nullopt},
    };
    for (const CornerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRaster raster = painted_raster(200, 200, [&](std::int64_t x, std::int64_t y) {
            if (x < 50 || y < 50) return c.outside;
            return c.level(std::min(x - 50, y - 50));
        });
        const RotatedView view(raster, 0.0);
        EXPECT_EQ(probe_corner(view, CornerPoint{50, 50, 1, 1}, c.band), c.expected);
    }
}

// A 300 x 300 box at (50, 50) on dark film whose mask reaches depth[c] into
// the box around corner c (left-top, right-top, right-bottom, left-bottom).
LumaRaster corner_mask_scene(const std::array<std::int64_t, 4>& depth) {
    return painted_raster(400, 400, [&](std::int64_t x, std::int64_t y) {
        if (x < 50 || x >= 350 || y < 50 || y >= 350) return 0.125;
        const bool right = x >= 200;
        const bool bottom = y >= 200;
        const std::size_t corner = bottom ? (right ? 2 : 3) : (right ? 1 : 0);
        const std::int64_t across = right ? 349 - x : x - 50;
        const std::int64_t down = bottom ? 349 - y : y - 50;
        return across < depth[corner] || down < depth[corner] ? 0.125 : 0.875;
    });
}

TEST(CornerProbe, EdgesTakeTheLargerOfTheirCorners) {
    // The right and bottom corners sit on the exclusive edges, one pixel
    // outside the box, so the same mask reads one deeper there: depths 5, 3
    // and 6 give 6, 5 and 8; the left-bottom corner has no mask and sees the
    // film meet the picture.
    const LumaRaster raster = corner_mask_scene({5, 3, 6, 0});
    const RotatedView view(raster, 0.0);
    EXPECT_EQ(probe_corners(view, CropBox{50, 50, 350, 350}), (EdgeInsetArray{6, 6, 8, 8}));
}

TEST(CornerProbe, TwoMeasuredCornersAreNotEnough) {
    const LumaRaster raster = corner_mask_scene({5, 3, 0, 0});
    const RotatedView view(raster, 0.0);
    EXPECT_EQ(probe_corners(view, CropBox{50, 50, 350, 350}), (EdgeInsetArray{2, 2, 2, 2}));
}

}  // namespace
}  // namespace kestrine
