/*
 * Tests the two steps from gap edges to a frame angle: first the slopes fitted to the left and
 * right edges are merged with a shear estimate, then the merged slope becomes an angle in degrees
 * or is refused.
 */
#include "detect/squares/square_tilt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace kestrine {
namespace {

constexpr EdgeFitStatus kGood = EdgeFitStatus::kGood;
constexpr EdgeFitStatus kWeak = EdgeFitStatus::kWeak;
constexpr EdgeFitStatus kNone = EdgeFitStatus::kNone;

TEST(CombineGapSlopes, WeighsTheFitsAgainstTheShear) {
    struct Case {
        const char* name;
        EdgePointsLine left;
        EdgePointsLine right;
        double expected;
    };
    const double shear = 0.003;
    // A single fit weighs twice the shear, and the slope stored beside kNone is ignored. Fits
    // 0.010 apart count as agreeing, fits 0.020 apart do not. In the last case a median with the
    // shear would give 0.003, so it shows that a good fit simply overrides a weak one.
    const Case cases[] = {
        {"no fit: the shear", {kNone, 0.0}, {kNone, 0.0}, shear},
        {"left only", {kGood, 0.012}, {kNone, 0.0}, (0.003 + 2.0 * 0.012) / 3.0},
        {"right only, weak", {kNone, 0.0}, {kWeak, -0.006}, (0.003 + 2.0 * -0.006) / 3.0},
        {"agreeing fits: their mean", {kWeak, 0.010}, {kGood, 0.020}, (0.010 + 0.020) / 2.0},
        {"disagreeing good fits: the median", {kGood, 0.030}, {kGood, 0.010}, 0.010},
        {"disagreeing weak fits: the shear in between", {kWeak, -0.010}, {kWeak, 0.010}, shear},
        {"the good fit over the weak one", {kWeak, 0.030}, {kGood, 0.010}, 0.010},
        {"the good fit on the left", {kGood, -0.020}, {kWeak, 0.010}, -0.020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(combine_gap_slopes(c.left, c.right, shear), c.expected);
    }
}

TEST(SquareFrameAngle, RoundsThenLimitsThenClamps) {
    struct Case {
        double degrees;
        double max_angle;
        std::optional<double> expected;
    };
    // Rounding to hundredths comes first, so noise from the tangent and its inverse cannot push
    // 2.5 over its limit, and the results compare exactly.
    const Case cases[] = {
        {0.5, 3.0, 0.5},
        {-0.733, 3.0, -0.73},
        // Never beyond 2.5 degrees, whatever the setting.
        {2.6, 3.0, std::nullopt},
        {2.5, 3.0, 2.5},
        // Up to 0.1 degree beyond the setting is clamped back to it.
        {1.2, 1.0, std::nullopt},
        {1.05, 1.0, 1.0},
        {-1.05, 1.0, -1.0},
        // Only the magnitude of the setting counts.
        {-1.05, -1.0, -1.0},
        {0.08, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.degrees << " with max " << c.max_angle);
        const double slope = std::tan(c.degrees * 0.017453292519943295);
        EXPECT_EQ(square_frame_angle(slope, c.max_angle), c.expected);
    }
}

}  // namespace
}  // namespace kestrine
