#include "detect/squares/bright_rows.hpp"

#include "detect/squares/gap_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrine {
namespace {

using testing::draw_raster;

// 720 pixels wide: the sampled columns are 40, 50, ..., 670.
constexpr std::uint64_t kWidth = 720;

TEST(IsBrightRow, CountsTheSampledColumnsOnly) {
    struct Case {
        const char* name;
        std::int64_t from;  // bright columns [from, to)
        std::int64_t to;
        bool skip_sampled;  // the sampled columns themselves stay dark
        bool expected;
    };
    const Case cases[] = {
        {"ten sampled columns", 40, 140, false, true},
        {"nine sampled columns", 40, 130, false, false},
        {"bright between the sampled columns", 0, 720, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRaster r = draw_raster(kWidth, 4, [&](std::int64_t x, std::uint64_t) {
            const bool sampled = x >= 40 && x <= 670 && x % 10 == 0;
            if (x < c.from || x >= c.to || (c.skip_sampled && sampled)) return 0.5;
            return 0.95;
        });
        EXPECT_EQ(is_bright_row(r, 2), c.expected);
    }
}

TEST(BrightRowsAtBothEnds, TriesEveryOtherRowNearEachEnd) {
    struct Case {
        std::uint64_t height;
        std::uint64_t top_row;
        std::uint64_t rows_from_bottom;  // the bright row is height - 1 - this
        bool expected;
    };
    const Case cases[] = {
        // 180 = 7 x 24 + 12: eight rows are tried on each side, 0 .. 14 and
        // 179 .. 165.
        {180, 14, 14, true},
        {180, 16, 0, false},
        {180, 0, 16, false},
        {180, 13, 0, false},  // between the tried rows
        {180, 0, 13, false},
        // 203 = 8 x 24 + 11 also tries eight rows; 204 = 8 x 24 + 12 nine.
        {203, 16, 0, false},
        {204, 16, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "height " << c.height << " rows " << c.top_row << ", "
                                          << c.rows_from_bottom);
        const std::uint64_t bottom_row = c.height - 1 - c.rows_from_bottom;
        const LumaRaster r = draw_raster(kWidth, c.height, [&](std::int64_t, std::uint64_t y) {
            return y == c.top_row || y == bottom_row ? 1.0 : 0.5;
        });
        EXPECT_EQ(bright_rows_at_both_ends(r), c.expected);
    }
}

}  // namespace
}  // namespace kestrine
