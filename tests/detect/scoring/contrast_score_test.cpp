#include "detect/scoring/contrast_score.hpp"

#include "detect/scoring/box_fixtures.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kestrine {
namespace {

using testing::box_raster;
using testing::fill_box;
using testing::flat_raster;
using testing::set_pixel;

TEST(InsideOutsideContrast, StepAcrossEveryEdgeCountsFullyAtPointEighteen) {
    struct Case {
        double outside, inside;
        double expected;
    };
    const Case cases[] = {
        {0.3, 0.5, 1.0},
        {0.5, 0.3, 1.0},
        {0.4, 0.49, 0.5},
        {0.4, 0.4, 0.0},
    };
    for (const Case& c : cases) {
        const LumaRaster r = box_raster(100, 80, c.outside, c.inside, 20, 15, 80, 65);
        EXPECT_NEAR(inside_outside_contrast_score(r, 20, 15, 80, 65), c.expected, 1e-12)
            << c.outside << " " << c.inside;
    }
}

TEST(InsideOutsideContrast, EdgeOnTheRasterBorderHasNothingOutside) {
    struct Case {
        std::uint64_t left, top, right, bottom;
        double expected;
    };
    const Case cases[] = {
        {0, 15, 60, 65, 0.75},
        {20, 15, 100, 65, 0.75},
        {20, 0, 80, 80, 0.5},
        {0, 0, 100, 80, 0.0},
    };
    for (const Case& c : cases) {
        const LumaRaster r = box_raster(100, 80, 0.2, 0.6, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(inside_outside_contrast_score(r, c.left, c.top, c.right, c.bottom), c.expected)
            << c.left << " " << c.top << " " << c.right << " " << c.bottom;
    }
}

TEST(InsideOutsideContrast, BandsAreThreePointFivePercentDeepAndThinnedByTheirStep) {
    // Box 200 x 200: bands 7 deep, every second pixel. The left bands hold
    // the columns 43, 45, 47, 49 (outside) and 50, 52, 54, 56 (inside). A
    // stripe 0.36 brighter in one sampled column of four moves the band mean
    // by 0.09, half of a full step, on one edge of four.
    struct Case {
        std::uint64_t column;
        double expected;
    };
    const Case cases[] = {
        {42, 0.0}, {43, 0.125}, {44, 0.0}, {49, 0.125},
        {50, 0.125}, {51, 0.0}, {56, 0.125}, {57, 0.0},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(300, 300, 0.2);
        fill_box(r, c.column, 0, c.column + 1, 300, 0.56);
        EXPECT_NEAR(inside_outside_contrast_score(r, 50, 50, 250, 250), c.expected, 1e-12)
            << c.column;
    }
}

TEST(InsideOutsideBandSums, ClipsEachBandThenStepsFromItsClippedCorner) {
    // Every pixel holds x + 10 y.
    LumaRaster r = flat_raster(6, 3, 0.0);
    for (std::uint64_t y = 0; y < 3; ++y) {
        for (std::uint64_t x = 0; x < 6; ++x) set_pixel(r, x, y, double(x + 10 * y));
    }

    // Band 0 keeps columns 0 and 2 of [-1, 4) (not -1, 1, 3); band 1 reads
    // 10, 12, 14; band 2 lies wholly outside, so its pair gives 0.
    const BandDifferences across =
        inside_outside_band_sums(r, 2, {{{-1, 0}, {0, 1}, {6, 0}, {0, 0}}}, 5, 1);
    EXPECT_EQ(across.first, 11.0);
    EXPECT_EQ(across.second, 0.0);

    // Columns of height 4 from row -1: rows 0 and 2 (band 0), rows 1 only
    // for band 2, which starts at row 1.
    const BandDifferences down =
        inside_outside_band_sums(r, 2, {{{0, -1}, {1, 0}, {2, 1}, {3, 0}}}, 1, 4);
    EXPECT_EQ(down.first, 1.0);   // |11 - 10|
    EXPECT_EQ(down.second, 1.0);  // |12 - 13|

    EXPECT_THROW(inside_outside_band_sums(r, 0, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 1, 1),
                 InternalFault);
}

// The mean of one band, clipped and stepped as documented, summed row by row.
double reference_band_mean(const LumaRaster& r, std::int64_t step, BandOrigin o,
                           std::int64_t width, std::int64_t height) {
    const auto w = static_cast<std::int64_t>(r.width);
    const auto h = static_cast<std::int64_t>(r.height);
    double sum = 0.0;
    double count = 0.0;
    for (std::int64_t y = std::max<std::int64_t>(o.y, 0); y < std::min(o.y + height, h);
         y += step) {
        for (std::int64_t x = std::max<std::int64_t>(o.x, 0); x < std::min(o.x + width, w);
             x += step) {
            sum += r.samples[static_cast<std::size_t>(x + w * y)];
            count += 1.0;
        }
    }
    return sum / count;
}

TEST(InsideOutsideBandSums, EachBandKeepsItsOwnMeanWhateverTheShapesOfTheOthers) {
    // Samples of many magnitudes, so that a band summed in another order,
    // or mixed up with another band, gives other bits.
    LumaRaster r = flat_raster(40, 30, 0.0);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (double& v : r.samples) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v = std::ldexp(static_cast<double>(state >> 40), -static_cast<int>(state >> 59));
    }
    struct Case {
        std::array<BandOrigin, 4> origins;
        std::int64_t width, height, step;
    };
    const Case cases[] = {
        // One shape, all inside.
        {{{{3, 2}, {20, 4}, {9, 15}, {30, 11}}}, 5, 9, 2},
        // One shape once clipped, at all four corners of the raster.
        {{{{-2, -1}, {37, -1}, {-2, 27}, {37, 27}}}, 5, 4, 2},
        // Band 1 clipped, the others not.
        {{{{3, 2}, {-1, 4}, {9, 15}, {30, 11}}}, 5, 9, 3},
        // A band that steps once across and down.
        {{{{0, 0}, {10, 10}, {20, 20}, {30, 5}}}, 2, 2, 7},
    };
    for (const Case& c : cases) {
        std::array<double, 4> m{};
        for (std::size_t i = 0; i < 4; ++i) {
            m[i] = reference_band_mean(r, c.step, c.origins[i], c.width, c.height);
        }
        const BandDifferences d = inside_outside_band_sums(
            r, static_cast<std::uint64_t>(c.step), c.origins, c.width, c.height);
        EXPECT_EQ(d.first, std::fabs(m[1] - m[0])) << c.origins[0].x << " " << c.step;
        EXPECT_EQ(d.second, std::fabs(m[2] - m[3])) << c.origins[0].x << " " << c.step;
    }
}

}  // namespace
}  // namespace kestrine
