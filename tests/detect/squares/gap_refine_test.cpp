#include "detect/squares/gap_refine.hpp"

#include "detect/squares/gap_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace kestrine {
namespace {

using testing::draw_raster;
using testing::kStripHeight;
using testing::kStripWidth;

// A seed gap (the strong right gap of 9 columns from 600) and, to its left,
// a band of 4 bright columns ending at column `edge`, followed down the rows
// at `slope` columns per row. A soft edge steps down through one column of
// 0.6.
LumaRaster band_left_of(std::int64_t edge, double slope = 0.0, bool soft = false) {
    return draw_raster(kStripWidth, kStripHeight, [=](std::int64_t x, std::uint64_t y) {
        const auto s = static_cast<std::int64_t>(
            round_half_even((static_cast<double>(y) - kStripHeight / 2.0) * slope));
        const std::int64_t c = x - s;
        if (c >= edge - 4 && c < edge) return 0.9;
        if (soft && c == edge) return 0.6;
        if (c >= 600 && c < 609) return 0.9;
        return 0.3;
    });
}

// From the right gap at 600, h = 500 predicts a left edge at 100, sought
// within 0.022 x 500 = 11 columns.
TEST(RefineGapColumn, FindsTheBandOneFrameHeightAway) {
    struct Case {
        std::int64_t edge;
        double seed_score;
        std::optional<std::uint64_t> x;
    };
    const Case cases[] = {
        {100, 0.9, 100},
        {111, 0.9, 111},
        {89, 0.9, 89},
        {114, 0.9, std::nullopt},
        {86, 0.9, std::nullopt},
        // Only a strong seed is followed.
        {100, 0.45, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edge " << c.edge << " seed " << c.seed_score);
        const GapLine seed{600, 0.9, c.seed_score};
        const std::optional<GapLine> line =
            refine_gap_column(500.0, 0.0, band_left_of(c.edge), seed, +1);
        ASSERT_EQ(line.has_value(), c.x.has_value());
        if (!line) continue;
        // Band, its dark surround and the step hold on all 64 rows.
        EXPECT_EQ(*line, (GapLine{*c.x, 0.9, 1.0}));
    }
}

// Across a soft edge the columns on both sides of the 0.6 column score
// alike (1.0); the first keeps the place.
TEST(RefineGapColumn, EqualScoresKeepTheFirstColumn) {
    const std::optional<GapLine> line =
        refine_gap_column(500.0, 0.0, band_left_of(100, 0.0, true), GapLine{600, 0.9, 0.9}, +1);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, (GapLine{100, 0.9, 1.0}));
}

// Seeded from a left line, the right edge is the frame's last column before
// the band.
TEST(RefineGapColumn, SeekingRightFindsTheColumnBeforeTheBand) {
    const LumaRaster r = draw_raster(kStripWidth, kStripHeight, [](std::int64_t x, std::uint64_t) {
        if (x >= 91 && x < 100) return 0.9;
        if (x >= 601 && x < 605) return 0.9;
        return 0.3;
    });
    const std::optional<GapLine> line =
        refine_gap_column(500.0, 0.0, r, GapLine{100, 0.9, 0.9}, -1);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, (GapLine{600, 0.9, 1.0}));
}

// Both edges lean by 0.02 columns per row (about 4 columns from the middle
// to the ends): the search follows the seed's fitted slope.
TEST(RefineGapColumn, FollowsTheSeedsSlope) {
    const std::optional<GapLine> line =
        refine_gap_column(500.0, 0.02, band_left_of(100, 0.02), GapLine{600, 0.9, 0.9}, +1);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->x, 100u);
}

}  // namespace
}  // namespace kestrine
