/*
 * Checks side_strip_mix_test on small painted rasters, comparing its yes or no with a table of
 * expected answers. One test keeps the picture fixed and varies the box, so only the shape limits
 * can change the answer. The other keeps a passing shape and paints single pixels in one column,
 * at the rows sample_rows computes, to pin down the counts, the brightness limits and the columns
 * read.
 */
#include "detect/close/side_strip_mix.hpp"

#include "acceptance_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::accepted_box;
using testing::flat_raster;
using testing::paint;
using testing::put;

// The 37 rows the test reads, from 5 % to 95 % of the box's height.
std::vector<std::uint64_t> sample_rows(const FrameCandidate& box) {
    const std::uint64_t h = box.bottom - box.top;
    std::vector<std::uint64_t> rows;
    // Multiplying before the integer division keeps the fractions until the end: for top 5 and h =
    // 90 the rows run from 5 + 180 / 40 = 9 to 5 + 3420 / 40 = 90.
    for (std::uint64_t i = 0; i <= 36; ++i) rows.push_back(box.top + (2 * h + i * h) / 40);
    return rows;
}

TEST(SideStripMix, OnlyNearSquareBoxesAtLeast78PercentHighAreTested) {
    // Dark above row 40 and bright from row 65 on: every column holds both
    // for any of these boxes, so only the shape decides.
    LumaRaster r = flat_raster(200, 100, 0.5);
    paint(r, 0, 0, 200, 40, 0.05);
    paint(r, 0, 65, 200, 100, 0.9);
    struct Case {
        std::string name;
        FrameCandidate box;
        bool expected;
    };
    // The ratios are 81 / 90, 80 / 90, 126 / 90 and 127 / 90. The last two boxes are 90 wide,
    // about 1.15 times their height, so only the height can fail them.
    const std::vector<Case> cases = {
        {"w / h = 0.9", accepted_box(50, 5, 131, 95), true},
        {"w / h = 0.89", accepted_box(50, 5, 130, 95), false},
        {"w / h = 1.4", accepted_box(50, 5, 176, 95), true},
        {"w / h = 1.41", accepted_box(50, 5, 177, 95), false},
        {"78 % of the height", accepted_box(50, 11, 140, 89), true},
        {"77 % of the height", accepted_box(50, 11, 140, 88), false},
    };
    for (const Case& c : cases) EXPECT_EQ(side_strip_mix_test(r, c.box), c.expected) << c.name;
}

TEST(SideStripMix, AColumnBesideTheBoxOrWhereASquareWouldEndWithBlackAndWhite) {
    // Box 100 x 90: k = j = 2, so the columns are left - 2, right + 2,
    // right - 92 and left + 92.
    struct Case {
        std::string name;
        FrameCandidate box;
        std::uint64_t column;
        int dark;
        double dark_value;
        int bright;
        double bright_value;
        bool expected;
    };
    const FrameCandidate box = accepted_box(50, 5, 150, 95);
    const std::vector<Case> cases = {
        {"outside the left edge", box, 48, 8, 0.05, 6, 0.9, true},
        {"7 dark samples", box, 48, 7, 0.05, 6, 0.9, false},
        {"5 bright samples", box, 48, 8, 0.05, 5, 0.9, false},
        {"0.11 is not dark", box, 48, 8, 0.11, 6, 0.9, false},
        {"0.8 is not bright", box, 48, 8, 0.05, 6, 0.8, false},
        {"outside the right edge", box, 152, 8, 0.05, 6, 0.9, true},
        {"square end from the right edge", box, 58, 8, 0.05, 6, 0.9, true},
        {"square end from the left edge", box, 142, 8, 0.05, 6, 0.9, true},
        {"a column no test reads", box, 47, 8, 0.05, 6, 0.9, false},
        // The column right + 2 lies beyond the raster and is skipped.
        {"box at the right border", accepted_box(100, 5, 200, 95), 108, 8, 0.05, 6, 0.9, true},
        {"the angle is ignored", accepted_box(50, 5, 150, 95, 20.0), 48, 8, 0.05, 6, 0.9, true},
    };
    for (const Case& c : cases) {
        // A fresh raster at 0.5, which counts as neither dark nor bright, leaves the painted
        // pixels as the only evidence.
        LumaRaster r = flat_raster(200, 100, 0.5);
        const std::vector<std::uint64_t> rows = sample_rows(c.box);
        for (int i = 0; i < c.dark; ++i) put(r, c.column, rows[std::size_t(i)], c.dark_value);
        for (int i = 0; i < c.bright; ++i) {
            // Bright samples start after the dark ones. The rows are at least two pixels apart at
            // h = 90, so none overwrites another.
            put(r, c.column, rows[std::size_t(c.dark + i)], c.bright_value);
        }
        EXPECT_EQ(side_strip_mix_test(r, c.box), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kestrine
