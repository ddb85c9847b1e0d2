/*
 * Checks the measures taken along the sides of one fixed box: a clamped balance of outside against
 * inside brightness, the median levels with the inside spread, and the decision whether a side
 * shows a flat step. Each test paints a 60 x 60 raster, views it at angle 0, and has box_sides
 * turn that view into a SideSample for the functions under test. The expected numbers follow from
 * the painted brightnesses.
 */
#include "detect/close/side_balance.hpp"

#include "acceptance_fixtures.hpp"
#include "detect/io/rotated_view.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::flat_raster;
using testing::paint;
using testing::put;

// Every box below is (10, 10, 50, 50) in a 60 x 60 raster; the inner span of
// each side runs over the positions 14 .. 45.
constexpr std::uint64_t kLo = 10;
// Exclusive: the last row and column inside the box are 49, so depths on the right and bottom
// sides count back from kHi - 1.
constexpr std::uint64_t kHi = 50;

SideSample box_sides(const RotatedView& view) { return side_sample(view, kLo, kLo, kHi, kHi); }

// The pixel at depth m (negative: outside) of a side at position p, the way
// side_sample reads it.
void put_at_depth(LumaRaster& r, unsigned side, std::uint64_t p, std::int64_t m, double v) {
    // Depth 0 is the outermost pixel inside the box and -1 the first one outside. The sums are
    // signed so that a negative depth works: depth -3 lands on column 7 at the left and on column
    // 52 at the right.
    switch (side) {
        case kBoxLeft: put(r, std::uint64_t(std::int64_t(kLo) + m), p, v); break;
        case kBoxTop: put(r, p, std::uint64_t(std::int64_t(kLo) + m), v); break;
        case kBoxRight: put(r, std::uint64_t(std::int64_t(kHi) - 1 - m), p, v); break;
        default: put(r, p, std::uint64_t(std::int64_t(kHi) - 1 - m), v); break;
    }
}

TEST(StepBalance, SumsClampedStepsOverTheHalfOpenRange) {
    // Inside 0.7; dark outside on the left and at the bottom, bright on the
    // right, and only 0.002 darker above the top edge (150 x -0.002 = -0.3).
    LumaRaster r = flat_raster(60, 60, 0.3);
    paint(r, kLo, kLo, kHi, kHi, 0.7);
    paint(r, kHi, 0, 60, 60, 0.9);
    paint(r, kLo, 0, kHi, kLo, 0.698);
    const RotatedView view(r, 0.0);
    const SideSample sides = box_sides(view);

    struct Case {
        std::string name;
        unsigned side;
        std::uint64_t p0;
        std::uint64_t p1;
        double sum;
    };
    // Each position adds 150 x (outside - inside), held to -1 .. 1. On the left 150 x (0.3 - 0.7)
    // = -60 counts as -1, so 32 positions give -32; at the top -0.3 stays unclamped and sums to
    // -9.6.
    const std::vector<Case> cases = {
        {"left, dark outside", kBoxLeft, 14, 46, -32.0},
        {"right, bright outside", kBoxRight, 14, 46, 32.0},
        {"bottom, dark outside", kBoxBottom, 14, 46, -32.0},
        {"top, slightly darker outside", kBoxTop, 14, 46, 32 * 150.0 * (0.698 - 0.7)},
        {"empty range", kBoxLeft, 20, 20, 0.0},
        {"reversed range", kBoxLeft, 30, 20, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(step_balance_sum(c.p0, c.p1, sides, c.side), c.sum, 1e-9) << c.name;
    }
    EXPECT_NEAR(mean_side_balance(sides, kBoxTop), 150.0 * (0.698 - 0.7), 1e-9);
    EXPECT_DOUBLE_EQ(mean_side_balance(sides, kBoxLeft), -1.0);
}

TEST(SideLevels, MediansOverTheInnerSpanOfEverySide) {
    for (unsigned side = 0; side < 4; ++side) {
        LumaRaster r = flat_raster(60, 60, 0.7);
        for (std::uint64_t p = kLo; p < kHi; ++p) {
            const bool inner = p >= 14 && p < 46;
            const bool first_half = p < 30;
            // Values beyond the inner span would pull both medians to 0.9.
            const double inside = !inner ? 0.9 : first_half ? 0.5 : 0.625;
            const double outside = !inner ? 0.9 : first_half ? 0.25 : 0.3;
            // Only these depths and -3 are written. The rest of the raster stays at 0.7, so
            // reading a different depth would shift the levels.
            for (std::int64_t m = 7; m <= 9; ++m) put_at_depth(r, side, p, m, inside);
            put_at_depth(r, side, p, -3, outside);
        }
        const RotatedView view(r, 0.0);
        // The inner span holds 16 positions of each half: the middle pair 0.5 and 0.625 averages
        // to 0.5625, and every inside sample lies 0.0625 from that, which is the spread.
        const SideLevels levels = side_levels(box_sides(view), side);
        // An even count: the mean of the two middle values.
        EXPECT_DOUBLE_EQ(levels.inside_level, 0.5625) << "side " << side;
        EXPECT_DOUBLE_EQ(levels.inside_spread, 0.0625) << "side " << side;
        EXPECT_DOUBLE_EQ(levels.outside_level, (0.25 + 0.3) * 0.5) << "side " << side;
    }
}

TEST(FlatSideStep, NeedsAFlatBrightInsideAboveAGreyOutside) {
    struct Case {
        std::string name;
        double inside;
        double spread;  // half the box's rows sit this much below, half above
        double left_outside;
        double right_outside;
        bool both_sides;
        bool expected;
    };
    // The rows bracket each limit from both sides: a spread of 0.014 passes and 0.016 fails, a
    // step of 0.075 passes and 0.065 fails. One qualifying side is enough, but only among the
    // sides asked for.
    const std::vector<Case> cases = {
        {"grey outside", 0.6, 0.0, 0.4, 0.4, true, true},
        {"inside too dark", 0.39, 0.0, 0.25, 0.25, true, false},
        {"inside varies a little", 0.6, 0.014, 0.4, 0.4, true, true},
        {"inside varies too much", 0.6, 0.016, 0.4, 0.4, true, false},
        {"black outside", 0.6, 0.0, 0.2, 0.2, true, false},
        {"outside just above black", 0.6, 0.0, 0.21, 0.21, true, true},
        {"outside close to inside", 0.6, 0.0, 0.535, 0.535, true, false},
        {"outside clearly darker", 0.6, 0.0, 0.525, 0.525, true, true},
        {"only the right side steps", 0.6, 0.0, 0.1, 0.4, true, true},
        {"the right side not asked", 0.6, 0.0, 0.1, 0.4, false, false},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(60, 60, c.inside);
        paint(r, 0, 0, kLo, 60, c.left_outside);
        paint(r, kHi, 0, 60, 60, c.right_outside);
        // The split at row 30 halves the inner span 14 .. 45, so the inside median stays at
        // c.inside while every sample deviates by c.spread.
        paint(r, kLo, 0, kHi, 30, c.inside - c.spread);
        paint(r, kLo, 30, kHi, 60, c.inside + c.spread);
        const RotatedView view(r, 0.0);
        const std::array<unsigned, 2> both = {kBoxLeft, kBoxRight};
        const std::array<unsigned, 1> left = {kBoxLeft};
        const bool got = c.both_sides ? has_flat_side_step(box_sides(view), both)
                                      : has_flat_side_step(box_sides(view), left);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kestrine
