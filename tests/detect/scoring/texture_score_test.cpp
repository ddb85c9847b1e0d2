#include "detect/scoring/texture_score.hpp"

#include "detect/scoring/box_fixtures.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

using testing::flat_raster;
using testing::set_pixel;

TEST(TextureScore, SpreadOfBrightnessOverPointEighteen) {
    std::vector<double> scratch(kTextureScratchSize);
    // 0.5 sums exactly, so the mean is exact and nothing is left over.
    EXPECT_EQ(texture_score(flat_raster(40, 40, 0.5), 5, 5, 35, 35, scratch), 0.0);

    // A checkerboard of 0 and 0.18 over an even grid (box 20 wide, inset 2,
    // 16 x 16 samples): standard deviation 0.09.
    LumaRaster checker = flat_raster(40, 40, 0.0);
    for (std::uint64_t y = 0; y < 40; ++y) {
        for (std::uint64_t x = 0; x < 40; ++x) set_pixel(checker, x, y, (x + y) % 2 ? 0.18 : 0.0);
    }
    EXPECT_NEAR(texture_score(checker, 10, 10, 30, 30, scratch), 0.5, 1e-12);

    // One sample only: the 1 x 1 box (and a box of no width reads one column).
    EXPECT_EQ(texture_score(checker, 5, 5, 6, 6, scratch), 0.0);
    EXPECT_EQ(texture_score(checker, 5, 5, 5, 6, scratch), 0.0);
}

TEST(TextureScore, SamplesAnEvenGridInsetFromTheEdges) {
    // Box 100 x 100 at the origin: inset 8, columns and rows 8, 10, ..., 90
    // (step floor(84 / 36) = 2), 42 x 42 samples. One bright pixel counts
    // only where it lies on the grid.
    const double n = 42.0 * 42.0;
    const double one_sample = std::sqrt((n - 1.0) / (n * n)) / 0.18;
    struct Case {
        std::uint64_t x, y;
        double expected;
    };
    const Case cases[] = {
        {8, 8, one_sample},   {7, 8, 0.0},  {9, 8, 0.0},  {10, 8, one_sample},
        {90, 90, one_sample}, {91, 90, 0.0}, {92, 90, 0.0}, {8, 7, 0.0},
        {8, 90, one_sample},  {8, 92, 0.0},
    };
    std::vector<double> scratch(kTextureScratchSize);
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(100, 100, 0.0);
        set_pixel(r, c.x, c.y, 1.0);
        EXPECT_NEAR(texture_score(r, 0, 0, 100, 100, scratch), c.expected, 1e-12)
            << c.x << ", " << c.y;
    }
}

TEST(TextureScore, LargestGridFillsTheWholeScratchBuffer) {
    // A box of 85: inset 7, 71 columns and rows at step 1.
    LumaRaster r = flat_raster(85, 85, 0.0);
    set_pixel(r, 77, 77, 1.0);
    std::vector<double> scratch(kTextureScratchSize);
    const double n = 71.0 * 71.0;
    EXPECT_NEAR(texture_score(r, 0, 0, 85, 85, scratch), std::sqrt((n - 1.0) / (n * n)) / 0.18,
                1e-12);
    std::vector<double> short_scratch(kTextureScratchSize - 1);
    EXPECT_THROW(texture_score(r, 0, 0, 85, 85, short_scratch), InternalFault);
}

TEST(TextureScore, IsTheSpreadOfTheGridSummedRowByRow) {
    // Box (13, 7) to (290, 150): columns 35, 41, ..., 263 (inset 22, step
    // floor(233 / 36) = 6, 39 of them) and rows 18, 21, ..., 138 (inset 11,
    // step 3, 41 of them). The samples span many magnitudes, so a grid read
    // in another order, or a sum formed in another order, gives other bits.
    LumaRaster r = flat_raster(300, 200, 0.0);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (double& v : r.samples) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v = 0.3 * std::ldexp(static_cast<double>(state >> 40), -24 - static_cast<int>(state >> 62));
    }
    std::vector<double> grid;
    for (std::uint64_t y = 18; y <= 138; y += 3) {
        for (std::uint64_t x = 35; x <= 263; x += 6) grid.push_back(r.samples[x + 300 * y]);
    }
    ASSERT_EQ(grid.size(), 39u * 41u);
    const double n = static_cast<double>(grid.size());
    double sum = 0.0;
    for (double v : grid) sum += v;
    const double mean = sum / n;
    double squares = 0.0;
    for (double v : grid) squares += (v - mean) * (v - mean);
    const double expected = std::sqrt(squares / n) / 0.18;
    ASSERT_GT(expected, 0.0);
    ASSERT_LT(expected, 1.0);

    std::vector<double> scratch(kTextureScratchSize);
    EXPECT_EQ(texture_score(r, 13, 7, 290, 150, scratch), expected);
}

TEST(TextureScore, SamplesOutsideTheRasterAreAnInternalFault) {
    std::vector<double> scratch(kTextureScratchSize);
    const LumaRaster r = flat_raster(40, 30, 0.5);
    EXPECT_THROW(texture_score(r, 10, 10, 60, 20, scratch), InternalFault);
    EXPECT_THROW(texture_score(r, 10, 10, 20, 45, scratch), InternalFault);
    // An empty box at the origin would read column -1.
    EXPECT_THROW(texture_score(r, 0, 0, 0, 0, scratch), InternalFault);
    // The grid of a box reaching one pixel past the raster stays inside it.
    EXPECT_EQ(texture_score(r, 0, 0, 41, 31, scratch), 0.0);
}

}  // namespace
}  // namespace kestrine
