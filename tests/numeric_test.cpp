/*
 * Pins down the edge cases of the numeric helpers: halfway values, signed zeros, NaN, infinities
 * and results beyond the target type. Floating-point results are compared exactly, and where
 * equality cannot tell the answer, the sign bit or a NaN check decides.
 */
#include "numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrine {
namespace {

TEST(RoundHalfAway, HalvesGoAwayFromZero) {
    struct Case { double in, out; };
    // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and flooring would round the
    // sum up to 1. Likewise 4503599627370497 is 2^52 + 1, where adding 0.5 lands on the next even
    // integer.
    const Case cases[] = {
        {0.5, 1.0}, {-0.5, -1.0}, {1.5, 2.0}, {2.5, 3.0}, {-2.5, -3.0},
        {0.49999999999999994, 0.0}, {4503599627370497.0, 4503599627370497.0},
        {0.0, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_away(c.in), c.out) << c.in;
    // -0.0 equals 0.0, so only the sign bit shows that the sign survives.
    EXPECT_TRUE(std::signbit(round_half_away(-0.2)));
    EXPECT_TRUE(std::isnan(round_half_away(std::nan(""))));
}

TEST(SaturateCast, OutOfRangeAndNotANumber) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturate_cast<std::uint64_t>(-3.7), 0u);
    EXPECT_EQ(saturate_cast<std::uint64_t>(std::nan("")), 0u);
    EXPECT_EQ(saturate_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
    // Above the signed 64-bit maximum yet below 2^64, so it must convert exactly instead of
    // saturating.
    EXPECT_EQ(saturate_cast<std::uint64_t>(1.8e19), 18000000000000000000u);
    EXPECT_EQ(saturate_cast<std::uint64_t>(2e19), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturate_cast<std::int64_t>(-inf), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturate_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturate_cast<std::uint16_t>(70000.0), 65535u);
    EXPECT_EQ(saturate_cast<std::int32_t>(-2.9), -2);
    EXPECT_EQ(round_to_pixel(-0.4, 10), 0u);
    // The second argument is an inclusive ceiling: 9.5 rounds to 10, then drops to 9.
    EXPECT_EQ(round_to_pixel(9.5, 9), 9u);
    EXPECT_EQ(round_to_pixel(4.5, 9), 5u);
}

TEST(SaturatingUnsigned, StopsAtTheEndsOfTheRange) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(sub_sat(3, 5), 0u);
    EXPECT_EQ(sub_sat(5, 3), 2u);
    // Plain unsigned addition would wrap to 3 here.
    EXPECT_EQ(add_sat(max - 1, 5), max);
    EXPECT_EQ(add_sat(2, 3), 5u);
    EXPECT_EQ(mul_sat(max / 2, 3), max);
    EXPECT_EQ(mul_sat(7, 0), 0u);
    EXPECT_EQ(mul_sat(7, 6), 42u);
}

TEST(TotalOrder, OrdersSignedZerosAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(total_less(-0.0, 0.0));
    EXPECT_FALSE(total_less(0.0, -0.0));
    EXPECT_TRUE(total_less(inf, nan));
    // Negating the NaN flips its sign, which moves it from above +infinity to below -infinity.
    EXPECT_TRUE(total_less(-nan, -inf));
    EXPECT_TRUE(total_less(-1.0, 1.0));
    EXPECT_TRUE(total_less(1.0, 2.0));
    EXPECT_TRUE(total_less(-2.0, -1.0));
}

TEST(RoundDecimals, ReportedNumbers) {
    EXPECT_EQ(round_decimals(0.123456, 4), 0.1235);
    EXPECT_EQ(round_decimals(0.12345650, 6), 0.123457);
    const double z = round_decimals(-0.0000004, 6);
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    EXPECT_TRUE(std::isinf(round_decimals(std::numeric_limits<double>::infinity(), 4)));
}

}  // namespace
}  // namespace kestrine
