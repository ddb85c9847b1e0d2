#include "detect/squares/gap_columns.hpp"

#include "detect/squares/gap_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

using testing::draw_raster;
using testing::kStripHeight;
using testing::kStripWidth;

// Film of 0.6 whose outer part (side columns below 100) is brighter by
// `step` on the rows above `rows_below`, read over the rows 51..460
// (n = 410, quarters of 102 or 103 rows) with windows of 4 columns.
LumaRaster faint_step(GapSide side, double step, std::uint64_t rows_below, double shear = 0.0) {
    return draw_raster(kStripWidth, kStripHeight, [=](std::int64_t x, std::uint64_t y) {
        const double half = static_cast<double>(kStripHeight) / 2.0;
        const auto s =
            static_cast<std::int64_t>(round_half_even((static_cast<double>(y) - half) * shear));
        const std::int64_t raster_column = x - s;
        const std::int64_t c = side == GapSide::kLeft
                                   ? raster_column
                                   : static_cast<std::int64_t>(kStripWidth) - 1 - raster_column;
        return c < 100 && y < rows_below ? 0.6 + step : 0.6;
    });
}

constexpr double kOneLevel = 1.0 / 255.0;

TEST(FindGapColumns, FaintSteadyStepIsFoundByItsTStatistic) {
    for (GapSide side : {GapSide::kLeft, GapSide::kRight}) {
        SCOPED_TRACE(side == GapSide::kLeft ? "left" : "right");
        const std::vector<GapLine> lines =
            find_gap_columns(0.0, faint_step(side, kOneLevel, kStripHeight), side);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].x, side == GapSide::kLeft ? 100u : kStripWidth - 100);
        EXPECT_NEAR(lines[0].level, 0.6 + kOneLevel, 1e-12);
        // A step of one level on every row: mean 1, variance below the floor
        // 0.4225 = 0.65^2.
        EXPECT_NEAR(lines[0].score, std::sqrt(410.0) / 0.65, 1e-9);
    }
}

TEST(FindGapColumns, StepMustBeFaintAndHoldAlongTheEdge) {
    struct Case {
        const char* name;
        double step;
        std::uint64_t rows_below;
        bool found;
    };
    const Case cases[] = {
        // 76 levels: far beyond the faint steps this detector is for.
        {"strong step", 0.3, kStripHeight, false},
        // Rows 51..255 are exactly the first two quarters.
        {"upper half only", kOneLevel, 256, false},
        {"upper three quarters", kOneLevel, 360, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<GapLine> lines =
            find_gap_columns(0.0, faint_step(GapSide::kLeft, c.step, c.rows_below), GapSide::kLeft);
        EXPECT_EQ(lines.size(), c.found ? 1u : 0u);
        if (c.found && !lines.empty()) {
            EXPECT_EQ(lines[0].x, 100u);
        }
    }
}

// Two faint steps far apart: one level at column 100, one and a half at 200.
TEST(FindGapColumns, StrongestStepFirst) {
    const LumaRaster r = draw_raster(kStripWidth, kStripHeight, [](std::int64_t x, std::uint64_t) {
        if (x < 100) return 0.6 + 2.5 * kOneLevel;
        return x < 200 ? 0.6 + 1.5 * kOneLevel : 0.6;
    });
    const std::vector<GapLine> lines = find_gap_columns(0.0, r, GapSide::kLeft);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].x, 200u);
    EXPECT_EQ(lines[1].x, 100u);
    EXPECT_NEAR(lines[0].score, 1.5 * std::sqrt(410.0) / 0.65, 1e-9);
}

TEST(FindGapColumns, FollowsTheShearDownTheRows) {
    for (GapSide side : {GapSide::kLeft, GapSide::kRight}) {
        SCOPED_TRACE(side == GapSide::kLeft ? "left" : "right");
        const std::vector<GapLine> reference =
            find_gap_columns(0.0, faint_step(side, kOneLevel, kStripHeight), side);
        ASSERT_EQ(reference.size(), 1u);
        EXPECT_EQ(
            find_gap_columns(1.0 / 64, faint_step(side, kOneLevel, kStripHeight, 1.0 / 64), side),
            reference);
    }
}

}  // namespace
}  // namespace kestrine
