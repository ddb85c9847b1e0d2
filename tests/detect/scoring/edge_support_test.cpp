/*
 * Checks how an edge's support is measured from the brightness step across it. edge_span picks the
 * positions along the edge, edge_step gives the clamped step at one position, and
 * edge_step_support averages the steps into one support per edge, ordered left, right, top,
 * bottom, reading the raster turned by the given angle. all_edges_supported then requires all four
 * to pass a threshold. The rasters are synthetic boxes with known steps, so many results can be
 * compared exactly.
 */
#include "detect/scoring/edge_support.hpp"

#include "detect/scoring/box_fixtures.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrine {
namespace {

using testing::box_raster;
using testing::fill_box;
using testing::flat_raster;
using testing::half_turn;

TEST(EdgeSpan, SkipsTheEndsAndTakesAtMostAboutSixtyFourPositions) {
    struct Case {
        std::int64_t start, end;
        std::int64_t first, step, count;
    };
    // The cases fit a margin of 6 % of the span, rounded down but at least 2, at both ends. For
    // 20..220 the margin is 12, which leaves 32 up to but not including 208; every third position
    // gives 59 samples, the last at 206. Empty, reversed and very short spans have a count of 0,
    // while first is still start plus the margin.
    const Case cases[] = {
        {10, 60, 13, 1, 44},
        {20, 220, 32, 3, 59},
        // The longest run at step 1: 127 - 2 * 7 positions.
        {0, 127, 7, 1, 113},
        {0, 1200, 72, 18, 59},
        {0, 4, 2, 1, 0},
        {5, 5, 7, 1, 0},
        {10, 5, 12, 1, 0},
    };
    for (const Case& c : cases) {
        const EdgeSpan s = edge_span(c.start, c.end);
        EXPECT_EQ(s.first, c.first) << c.start << ".." << c.end;
        EXPECT_EQ(s.step, c.step) << c.start << ".." << c.end;
        EXPECT_EQ(s.count, c.count) << c.start << ".." << c.end;
    }
}

TEST(EdgeStep, ClampsTheScaledStepToPlusMinusOne) {
    // The outer pair against the inner pair, over 0.04; beyond 0.04 either
    // way the step saturates.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double out_far, out_near, in_near, in_far;
        double expected;
    };
    // Each side is the mean of its pair: 0.2 and 0.3 outside against 0.2 and 0.26 inside is 0.25 -
    // 0.23, half of a full step. Expected values are written as the calculation itself, so that
    // their rounding matches in the exact comparison.
    const Case cases[] = {
        {0.5, 0.5, 0.49, 0.49, (0.5 - 0.49) / 0.04},
        {0.3, 0.3, 0.6, 0.6, -1.0},
        {0.7, 0.7, 0.2, 0.2, 1.0},
        {0.2, 0.3, 0.2, 0.26, (0.25 - 0.23) / 0.04},
        {0.2, 0.3, 0.3, 0.28, -1.0},
        {0.5, 0.5, 0.5, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edge_step(c.out_far, c.out_near, c.in_near, c.in_far), c.expected)
            << c.out_far << " " << c.in_near;
    }
    // A step of -0 keeps its sign, and a step that is not a number stays one
    // rather than turning into a limit. The inputs pass through memory, so
    // the compiler's folding of constants cannot stand in for the code.
    const auto opaque = [](double v) {
        volatile double kept = v;
        return kept;
    };
    // The mean of two -0 values is -0, and subtracting +0 leaves it so; the clamp has to pass it
    // through unchanged. The cache tests compare supports by their bits, where a lost sign would
    // show.
    EXPECT_TRUE(std::signbit(edge_step(opaque(-0.0), -0.0, 0.0, 0.0)));
    EXPECT_TRUE(std::isnan(edge_step(opaque(nan), 0.5, 0.5, 0.5)));
    EXPECT_TRUE(std::isnan(edge_step(0.5, 0.5, 0.5, opaque(nan))));
}

TEST(EdgeStepSupport, CountsBothDirectionsOfTheStep) {
    struct Case {
        double outside, inside;
        double expected;
    };
    // A frame darker than its surroundings counts in full, a brighter one at three quarters: both
    // 0.2 steps saturate, giving 1.0 and 0.75. A step of 0.02 is half of 0.04 and gives 0.5.
    const Case cases[] = {
        {0.5, 0.3, 1.0},
        {0.3, 0.5, 0.75},
        {0.5, 0.48, 0.5},
        {0.4, 0.4, 0.0},
    };
    for (const Case& c : cases) {
        const LumaRaster r = box_raster(60, 50, c.outside, c.inside, 10, 8, 50, 40);
        const EdgeSupports s = edge_step_support(r, 10, 8, 50, 40, 0.0);
        for (std::size_t e = 0; e < 4; ++e) {
            EXPECT_NEAR(s[e], c.expected, 1e-12) << c.outside << " " << c.inside << " edge " << e;
        }
    }
}

TEST(EdgeStepSupport, EdgeWithinOnePixelOfTheBorderHasNoSupport) {
    struct Case {
        std::uint64_t left, right;
        double left_support, right_support;
    };
    // In a raster 60 wide, 2 is the first column with support and 57 the last. Each edge is judged
    // alone, so a lost left edge leaves the right one at 1.0.
    const Case cases[] = {
        {0, 57, 0.0, 1.0}, {1, 57, 0.0, 1.0}, {2, 57, 1.0, 1.0},
        {2, 58, 1.0, 0.0}, {2, 60, 1.0, 0.0}, {2, 61, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        const LumaRaster r = box_raster(60, 50, 0.5, 0.3, c.left, 8, c.right, 40);
        const EdgeSupports s = edge_step_support(r, c.left, 8, c.right, 40, 0.0);
        EXPECT_EQ(s[0], c.left_support) << c.left << " " << c.right;
        EXPECT_EQ(s[1], c.right_support) << c.left << " " << c.right;
    }
}

TEST(EdgeStepSupport, SamplesOnlyThePositionsAwayFromTheCorners) {
    struct Case {
        std::uint64_t top, bottom;
        std::uint64_t bright_row;  // the only row with a step across the left edge
        double expected;
    };
    const Case cases[] = {
        // Span 50: margin 3, every row from 13 to 56.
        {10, 60, 12, 0.0},
        {10, 60, 13, 1.0 / 44.0},
        {10, 60, 56, 1.0 / 44.0},
        {10, 60, 57, 0.0},
        // Span 200: margin 12, every third row from 32 to 206.
        {20, 220, 31, 0.0},
        {20, 220, 32, 1.0 / 59.0},
        {20, 220, 33, 0.0},
        {20, 220, 35, 1.0 / 59.0},
        {20, 220, 206, 1.0 / 59.0},
        {20, 220, 209, 0.0},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(40, 240, 0.5);
        // The bright stripe covers the columns just outside the left edge at 10, so its row has a
        // full step and the others none. The mean is then 1 / count if that row is sampled and 0
        // if it is skipped, which reveals the sampled rows one at a time.
        fill_box(r, 6, c.bright_row, 10, c.bright_row + 1, 0.9);
        const EdgeSupports s = edge_step_support(r, 10, c.top, 30, c.bottom, 0.0);
        EXPECT_EQ(s[0], c.expected) << c.top << ".." << c.bottom << " row " << c.bright_row;
    }
}

TEST(EdgeStepSupport, ReadsTheRasterTurnedByTheAngle) {
    // The box is off centre on purpose: the half turn moves it to columns 30 to 49 and rows 30 to
    // 41, so reading at angle 0 finds only flat ground at the original position.
    const LumaRaster turned = half_turn(box_raster(60, 50, 0.5, 0.3, 10, 8, 30, 20));
    const EdgeSupports at_angle = edge_step_support(turned, 10, 8, 30, 20, 180.0);
    const EdgeSupports unturned = edge_step_support(turned, 10, 8, 30, 20, 0.0);
    for (std::size_t e = 0; e < 4; ++e) {
        EXPECT_EQ(at_angle[e], 1.0) << e;
        EXPECT_EQ(unturned[e], 0.0) << e;
    }
}

TEST(AllEdgesSupported, NeedsEveryEdgeStrictlyAboveThreeQuarters) {
    // Only the edges and the angle count here: the state stays "no candidate".
    const FrameCandidate c = test_support::frame_box(10, 8, 50, 40, 0.0, 0.0, kStateNone);

    EXPECT_TRUE(all_edges_supported(c, box_raster(60, 50, 0.5, 0.3, 10, 8, 50, 40)));
    // Brighter inside: every support is exactly 0.75.
    EXPECT_FALSE(all_edges_supported(c, box_raster(60, 50, 0.3, 0.5, 10, 8, 50, 40)));
    // Filling the area right of the box with the inside value removes the step there and leaves
    // the other three edges at full support, so a single failing edge decides the answer.
    LumaRaster open_right = box_raster(60, 50, 0.5, 0.3, 10, 8, 50, 40);
    fill_box(open_right, 50, 8, 60, 40, 0.3);
    EXPECT_FALSE(all_edges_supported(c, open_right));

    // The same off-centre box as above, now with the angle taken from the candidate: it passes at
    // 180 degrees and fails at 0 on the same raster.
    FrameCandidate turned = c;
    turned.right = 30;
    turned.bottom = 20;
    turned.angle = 180.0;
    const LumaRaster half_turned = half_turn(box_raster(60, 50, 0.5, 0.3, 10, 8, 30, 20));
    EXPECT_TRUE(all_edges_supported(turned, half_turned));
    turned.angle = 0.0;
    EXPECT_FALSE(all_edges_supported(turned, half_turned));
}

}  // namespace
}  // namespace kestrine
