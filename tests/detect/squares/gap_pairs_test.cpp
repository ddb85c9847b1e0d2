#include "detect/squares/gap_pairs.hpp"

#include "detect/squares/gap_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace kestrine {
namespace {

using testing::draw_raster;
using testing::framed_by_gaps;
using testing::kStripHeight;
using testing::kStripWidth;

// Two strong gap lines, at 100 and 600 (score 1.0, level 0.9).
LumaRaster strong_pair() {
    return draw_raster(kStripWidth, kStripHeight,
                       [](std::int64_t x, std::uint64_t) { return framed_by_gaps(x); });
}

// The strong left gap at 100, and on the right film that dims in two faint
// steps toward the middle (0.9, 0.895 from column 602 down, 0.89 from 596
// down): two weak right lines (score about 0.22) at 603 and 597, 2g apart.
LumaRaster strong_left_two_weak_right() {
    return draw_raster(kStripWidth, kStripHeight, [](std::int64_t x, std::uint64_t) {
        if (x < 350) return framed_by_gaps(x);
        if (x < 597) return 0.89;
        if (x < 603) return 0.895;
        if (x < 612) return 0.9;
        return 0.3;
    });
}

// The weak lines' score: d1 = 0.01 (0.2 of its scale) and d2 = 0.005 (0.278)
// on every row.
constexpr double kWeakScore = 0.22 * (0.005 / 0.018) + 0.78 * (0.01 / 0.05);

TEST(PairGapLines, OnePairOfTheModesStrengthsOrNone) {
    struct Case {
        const char* name;
        bool weak_right;
        GapScanMode mode;
        double h;
        bool found;
        std::uint64_t right_x = 0;
        double right_score = 0.0;
        double dev = 0.0;
    };
    const Case cases[] = {
        {"strong pair, strong mode", false, GapScanMode::kUnevenBand, 500.0, true, 600, 1.0, 0.0},
        {"strong pair, weak mode", false, GapScanMode::kWeakLine, 500.0, false},
        {"weak right, strong mode", true, GapScanMode::kUnevenBand, 506.0, false},
        // Both weak lines lie within 1.2 % of h = 500 from the left line.
        {"two weak rights fit", true, GapScanMode::kWeakLine, 500.0, false},
        // At h = 506 only 603 fits; as the weaker line it moves 512 / 125 = 4
        // columns inward.
        {"one weak right fits", true, GapScanMode::kWeakLine, 506.0, true, 599, kWeakScore,
         1.0 - 503.0 / 506.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRaster r = c.weak_right ? strong_left_two_weak_right() : strong_pair();
        const std::optional<GapPair> pair = pair_gap_lines(0.0, c.h, r, c.mode);
        ASSERT_EQ(pair.has_value(), c.found);
        if (!pair) continue;
        EXPECT_EQ(pair->left.x, 100u);
        EXPECT_NEAR(pair->left.score, 1.0, 1e-12);
        EXPECT_EQ(pair->right.x, c.right_x);
        EXPECT_NEAR(pair->right.score, c.right_score, 1e-9);
        EXPECT_NEAR(pair->left.level, 0.9, 1e-12);
        EXPECT_NEAR(pair->right.level, 0.9, 1e-12);
        EXPECT_NEAR(pair->score, (1.0 + c.right_score) / 2.0 - 5.0 * c.dev, 1e-9);
    }
}

// A step down from 0.9 to 0.3 at column 300, on the middle rows 128..384;
// `pattern` changes some of them.
TEST(VerticalStepTest, StepMustHoldInThreeQuartersAndFailInNone) {
    enum class Rows { kAll, kReversedFrom330, kOnlyAbove256 };
    struct Case {
        const char* name;
        Rows rows;
        GapSide side;
        bool holds;
    };
    const Case cases[] = {
        {"every row", Rows::kAll, GapSide::kLeft, true},
        // Seen from the right side the same step rises toward the inside.
        {"every row, right side", Rows::kAll, GapSide::kRight, false},
        // The last quarter's mean falls below -0.18 though the sum is large.
        {"last quarter mostly reversed", Rows::kReversedFrom330, GapSide::kLeft, false},
        {"two quarters", Rows::kOnlyAbove256, GapSide::kLeft, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRaster r =
            draw_raster(kStripWidth, kStripHeight, [&](std::int64_t x, std::uint64_t y) {
                bool outside = x < 300;
                if (c.rows == Rows::kReversedFrom330 && y >= 330) outside = !outside;
                if (c.rows == Rows::kOnlyAbove256 && y >= 256) return 0.3;
                return outside ? 0.9 : 0.3;
            });
        EXPECT_EQ(vertical_step_test(r, 300, c.side), c.holds);
    }
}

}  // namespace
}  // namespace kestrine
