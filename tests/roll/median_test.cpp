/*
 * Pins median to a total order of doubles: negative NaN first, -0.0 before +0.0, positive NaN
 * last. Zeros and NaN results have tests of their own, since == takes both zeros as equal and is
 * false for NaN.
 */
#include "roll/median.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrine {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNegNaN = -std::numeric_limits<double>::quiet_NaN();

TEST(Median, TableOfLists) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double expected;
    };
    const Case cases[] = {
        {"empty list", {}, 0.0},
        {"odd count takes the middle", {5.0, 1.0, 3.0}, 3.0},
        {"even count averages the middle pair", {4.0, 1.0, 2.0, 10.0}, 3.0},
        {"duplicates", {2.0, 2.0, 7.0, 2.0}, 2.0},
        {"positive NaN sorts last", {kNaN, 1.0, 2.0}, 2.0},
        {"negative NaN sorts first", {kNegNaN, 1.0, 2.0}, 1.0},
        {"infinities at their ends", {kInf, -kInf, 0.5}, 0.5},
        {"a NaN outside the middle pair leaves the mean", {0.1, 0.1, 0.1, 0.1, 0.1, kNaN}, 0.1},
    };
    for (const Case& c : cases) EXPECT_EQ(median(c.values), c.expected) << c.name;
}

TEST(Median, SignedZerosFollowTheTotalOrder) {
    // -0.0 and +0.0 compare equal under <, so only the total order decides
    // which one lands in the middle.
    const double odd = median({0.0, -0.0, -0.0});
    EXPECT_EQ(odd, 0.0);
    EXPECT_TRUE(std::signbit(odd));
    const double odd_positive = median({-0.0, 0.0, 0.0});
    EXPECT_FALSE(std::signbit(odd_positive));
    // An even count must keep the sign too: -0.0 + -0.0 is -0.0, while a sum begun at +0.0 would
    // come out as +0.0.
    EXPECT_TRUE(std::signbit(median({-0.0, -0.0})));
}

TEST(Median, NaNInTheMiddle) {
    EXPECT_TRUE(std::isnan(median({kNaN, kNaN, 1.0})));
    // Both values form the middle pair here, and a single NaN in the pair makes the mean NaN.
    EXPECT_TRUE(std::isnan(median({1.0, kNaN})));
}

}  // namespace
}  // namespace kestrine
