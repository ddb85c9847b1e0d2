#include "detect/scoring/smooth_profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrine {
namespace {

TEST(SmoothProfile, TruncatedWindowsDivideByTheirOwnLength) {
    struct Case {
        std::vector<double> values;
        std::uint64_t h;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {{}, 2, {}},
        {{4.0, 8.0}, 2, {4.0, 8.0}},  // two entries or fewer: unchanged
        {{1, 2, 3, 4, 5}, 1, {1.5, 2, 3, 4, 4.5}},
        {{0, 0, 6, 0, 0, 0}, 2, {2, 1.5, 1.2, 1.2, 1.5, 0}},
        {{3, 6, 9}, 10, {6, 6, 6}},  // a window wider than the profile
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smooth_profile(c.values, c.h), c.expected) << c.values.size() << " values, h " << c.h;
    }
}

TEST(SmoothProfile, SumsEveryWindowAfreshFromItsLowestIndex) {
    // 1e16 + 1 rounds back to 1e16: a running sum that adds the entering
    // entry and subtracts the leaving one loses the ones for good, while
    // each fresh window of ones sums to exactly 3.
    const std::vector<double> values = {1e16, 1, 1, 1, 1};
    const std::vector<double> got = smooth_profile(values, 1);
    EXPECT_EQ(got[0], (1e16 + 1.0) / 2.0);
    EXPECT_EQ(got[2], 1.0);
    EXPECT_EQ(got[3], 1.0);
    EXPECT_EQ(got[4], 1.0);

    // The sums start from -0.0, so a window of negative zeros stays -0.0.
    const std::vector<double> zeros = {-0.0, -0.0, -0.0, 0.0};
    const std::vector<double> z = smooth_profile(zeros, 1);
    EXPECT_TRUE(std::signbit(z[0]));
    EXPECT_TRUE(std::signbit(z[1]));
    EXPECT_FALSE(std::signbit(z[2]));
}

TEST(SmoothProfile, HalfWindowFollowsTheShorterSide) {
    EXPECT_EQ(profile_half_window(1200, 800), 3u);
    EXPECT_EQ(profile_half_window(800, 1200), 3u);
    EXPECT_EQ(profile_half_window(1200, 1000), 4u);
    EXPECT_EQ(profile_half_window(1200, 749), 2u);  // floor(374 / 125) = 2
    EXPECT_EQ(profile_half_window(300, 200), 2u);   // never below 2
    EXPECT_EQ(profile_half_window(1, 1), 2u);
}

}  // namespace
}  // namespace kestrine
