/*
 * Checks that each sampler reads the right pixel. The samplers take their edge, band, scan line or
 * box first and return a callable, which then gets the offsets; crop_samples alone works on the
 * raster directly and returns its values at once. Most cases use a coded raster 6 wide and 5 high,
 * whose pixel at column x, row y holds code(x, y), so a wrong place shows as a wrong value. The
 * view is turned by 0.0, so its coordinates are the raster's own. Comparisons are exact, with no
 * tolerance.
 */
#include "detect/io/view_samplers.hpp"

#include "detect/io/raster_fixtures.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kestrine {
namespace {

using testing::code;
using testing::coded_raster;

TEST(EdgeSamplers, OffsetsAcrossTheEdgeWrapThenClamp) {
    struct Case {
        std::uint64_t e;
        std::int64_t s;
        bool vertical;
        std::uint64_t p;
        std::int64_t k;
        std::uint64_t px, py;
    };
    // The coordinate across the edge is e + s * k and the one along it is p; vertical makes the
    // first a column, otherwise it is a row. So {3, -1, true, 2, -2} reads column 3 + 2 = 5 in row
    // 2, and {1, +1, false, 4, 2} reads row 1 + 2 = 3 in column 4.
    const Case cases[] = {
        {3, +1, true, 2, 1, 4, 2},
        {3, -1, true, 2, 2, 1, 2},
        {3, -1, true, 2, -2, 5, 2},
        {1, +1, false, 4, 2, 4, 3},
        {3, -1, false, 0, 1, 0, 2},
        // 0 - 1 wraps to the largest coordinate, which the view clamps to the
        // last column: the callers' depth limits keep this from happening.
        {0, +1, true, 2, -1, 5, 2},
    };
    const LumaRaster r = coded_raster(6, 5);
    const RotatedView view(r, 0.0);
    for (const auto& c : cases) {
        EXPECT_EQ(edge_sample(view, c.e, c.s, c.vertical, c.p)(c.k), code(c.px, c.py))
            << c.e << " " << c.s << " " << c.vertical << " " << c.p << " " << c.k;
        // Here p is given on each call, after k, instead of being bound beforehand; both forms
        // must agree on every case.
        EXPECT_EQ(edge_offset_sample(view, c.e, c.s, c.vertical)(c.k, c.p), code(c.px, c.py));
    }
}

TEST(BandSample, ReadsTheNumberedBand) {
    const LumaRaster r = coded_raster(6, 5);
    const RotatedView view(r, 0.0);
    // Bands 0, 1 and 2 lie at 0, 2 and 4: columns when the flag is true, rows when it is false.
    // The second call argument runs along the band, so horizontal(1, 5) is column 5 of row 2.
    const auto vertical = band_sample(view, 0, 2, 4, true);
    const auto horizontal = band_sample(view, 0, 2, 4, false);
    EXPECT_EQ(vertical(0, 3), code(0, 3));
    EXPECT_EQ(vertical(2, 1), code(4, 1));
    EXPECT_EQ(horizontal(1, 5), code(5, 2));
    // A band number past 2 is refused, not clamped to the last band.
    EXPECT_THROW(vertical(3, 0), InternalFault);
}

TEST(ScanSample, NegativeScanPositionsReadTheFirstLine) {
    struct Case {
        std::int32_t t0, d;
        bool column;
        std::uint32_t k;
        std::uint64_t px, py;
    };
    // The position is t0 + d * k, a column in row 3, or a row in column 3 when column is set. With
    // t0 = 2 and d = -1, k = 5 gives -3, which reads column 0.
    const Case cases[] = {
        {2, -1, false, 0, 2, 3},
        {2, -1, false, 2, 0, 3},
        {2, -1, false, 5, 0, 3},
        {1, 2, false, 2, 5, 3},
        {1, 1, true, 2, 3, 3},
        {1, -1, true, 4, 3, 0},
        // 32-bit arithmetic: one past the largest position wraps negative.
        {std::numeric_limits<std::int32_t>::max(), 1, false, 1, 0, 3},
    };
    const LumaRaster r = coded_raster(6, 5);
    const RotatedView view(r, 0.0);
    for (const auto& c : cases) {
        EXPECT_EQ(scan_sample(view, c.t0, c.d, c.column, 3)(c.k), code(c.px, c.py))
            << c.t0 << " " << c.d << " " << c.column << " " << c.k;
    }
}

TEST(SideSample, DepthsCountFromTheOutermostLineInsideAndSaturate) {
    struct Case {
        unsigned side;
        std::uint64_t p;
        std::int64_t m;
        std::uint64_t px, py;
    };
    // The box spans columns 1 to 4 and rows 1 to 3 (right and bottom exclusive).
    const Case cases[] = {
        {0, 2, 0, 1, 2},  {0, 2, 2, 3, 2},  {0, 2, -1, 0, 2},
        // Far past the left edge: stops at column 0 instead of wrapping to the
        // last column.
        {0, 2, -5, 0, 2},
        {1, 3, 0, 3, 1},  {1, 3, -3, 3, 0}, {2, 2, 0, 4, 2},  {2, 2, -1, 5, 2},
        {2, 2, 2, 2, 2},  {3, 2, 0, 2, 3},  {3, 2, -1, 2, 4},
    };
    const LumaRaster r = coded_raster(6, 5);
    const RotatedView view(r, 0.0);
    // Sides 0 to 3 are left, top, right and bottom. Depth m grows inwards, so side 2 reads column
    // 4 - m: m = 2 gives column 2, and m = -1 gives column 5, just outside the box.
    const auto s = side_sample(view, 1, 1, 5, 4);
    for (const auto& c : cases) {
        EXPECT_EQ(s(c.side, c.p, c.m), code(c.px, c.py)) << c.side << " " << c.p << " " << c.m;
    }
    EXPECT_THROW(s(4, 0, 0), InternalFault);
}

TEST(LineStepSum, AddsTheStepsAtTheSpreadRows) {
    // A single column that steps from 0 to 1 between rows R - 1 and R: the sum
    // counts the pairs (r_k, r_k + 1) that straddle the step.
    struct Case {
        std::uint64_t r0, h, step_row;
        double sum;
    };
    // The rows are r_k = r0 + floor(k * h / 130) for k from 1 to 128. With r0 = 10 and h = 130 the
    // first pair is (11, 12), so a step at row 12 counts and one at row 11 does not.
    const Case cases[] = {
        {0, 260, 101, 1.0},  // r_50 = 100
        {0, 260, 102, 0.0},  // no r_k = 101: rows advance by two
        {0, 260, 1, 0.0},    // k = 0 is not among the pairs
        {0, 260, 257, 1.0},  // r_128 = 256 is the last pair
        {0, 260, 259, 0.0},  // r_129 would be 258
        {10, 130, 11, 0.0},
        {10, 130, 12, 1.0},
        {0, 65, 1, 1.0},  // r_1 = floor(65 / 130) = 0
        {0, 65, 2, 2.0},  // r_2 = r_3 = 1: the same pair counts twice
    };
    for (const auto& c : cases) {
        LumaRaster r;
        r.width = 1;
        // Tall enough for the lowest pair of the cases, rows 256 and 257.
        r.height = 300;
        for (std::uint64_t y = 0; y < r.height; ++y) {
            r.samples.push_back(y >= c.step_row ? 1.0 : 0.0);
        }
        const RotatedView view(r, 0.0);
        EXPECT_EQ(line_step_sum(view, c.r0, c.h)(0), c.sum)
            << c.r0 << " " << c.h << " " << c.step_row;
    }
}

TEST(BrightMaskRow, ListsTheRunsOfBrightSamples) {
    struct Case {
        std::uint64_t x0, x1;
        bool from_bottom;
        std::uint64_t row;
        std::vector<BrightRun> runs;
    };
    // A run is its start, counted from x0, and its length; x1 is exclusive. From x0 = 1 the bright
    // sample in column 3 is therefore {2, 1}. An empty or reversed range gives no runs, and
    // from_bottom counts rows up from the last one.
    const Case cases[] = {
        {0, 7, false, 0, {{0, 2}, {3, 1}, {5, 2}}},
        {1, 7, false, 0, {{0, 1}, {2, 1}, {4, 2}}},
        {2, 3, false, 0, {}},
        {0, 7, true, 1, {{0, 2}, {3, 1}, {5, 2}}},
        {0, 7, true, 0, {{0, 7}}},
        {5, 5, false, 1, {}},
        {6, 2, false, 1, {}},
    };
    LumaRaster r;
    r.width = 7;
    r.height = 2;
    // 0.95 is bright and 0.949 is not, which pins the threshold as inclusive.
    r.samples = {1.0, 0.96, 0.2, 0.95, 0.949, 1.0, 1.0,  // row 0
                 1.0, 1.0,  1.0, 1.0,  1.0,   1.0, 1.0};
    const RotatedView view(r, 0.0);
    for (const auto& c : cases) {
        EXPECT_EQ(bright_mask_row(view, c.x0, c.x1)(c.from_bottom, c.row), c.runs)
            << c.x0 << " " << c.x1 << " " << c.from_bottom << " " << c.row;
    }
}

TEST(CropSamples, ClipsToTheRasterAndSteps) {
    struct Case {
        std::int64_t x0, y0, x1, y1;
        std::uint64_t step;
        std::vector<double> samples;
    };
    // The box is clipped before stepping, so steps count from the clipped corner: x from -5 to 3
    // by 2 reads columns 0 and 2, where stepping from -5 would reach column 1. Samples come row by
    // row, and a box left empty gives none.
    const Case cases[] = {
        {-5, 0, 3, 1, 2, {code(0, 0), code(2, 0)}},
        {4, 3, 9, 9, 1, {code(4, 3), code(5, 3), code(4, 4), code(5, 4)}},
        {0, 0, 6, 5, 4, {code(0, 0), code(4, 0), code(0, 4), code(4, 4)}},
        {1, -2, 2, 2, 3, {code(1, 0)}},
        {1, 1, 2, 2, 100, {code(1, 1)}},
        {3, 0, 3, 5, 1, {}},
        {0, 4, 6, 2, 1, {}},
        {7, 0, 9, 5, 1, {}},
        {-3, -3, -1, 2, 1, {}},
    };
    const LumaRaster r = coded_raster(6, 5);
    for (const auto& c : cases) {
        EXPECT_EQ(crop_samples(r, c.x0, c.y0, c.x1, c.y1, c.step), c.samples)
            << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1 << " " << c.step;
    }
    // A step of 0 would never advance, so it is refused even for a valid box.
    EXPECT_THROW(crop_samples(r, 0, 0, 2, 2, 0), InternalFault);
}

}  // namespace
}  // namespace kestrine
