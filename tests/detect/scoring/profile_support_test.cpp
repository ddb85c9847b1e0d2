#include "detect/scoring/profile_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

GradientProfiles profiles(std::uint64_t columns, std::uint64_t rows, double scale) {
    GradientProfiles p;
    p.column_profile.assign(columns, 0.0);
    p.row_profile.assign(rows, 0.0);
    p.scale = scale;
    return p;
}

TEST(ProfileEdgeSupport, MeanOfTheFourLinesOverTheScale) {
    GradientProfiles p = profiles(40, 30, 0.5);
    p.column_profile[5] = 0.25;   // 0.5 of the scale
    p.column_profile[30] = 2.0;   // clamped to 1
    p.row_profile[4] = 0.125;     // 0.25
    p.row_profile[20] = -1.0;     // clamped to 0
    struct Case {
        std::uint64_t left, top, right, bottom;
        double expected;
    };
    const Case cases[] = {
        {5, 4, 30, 20, (0.5 + 1.0 + 0.25 + 0.0) * 0.25},
        // Without height the column lines do not count, without width the
        // row lines.
        {5, 4, 30, 4, (0.25 + 0.25) * 0.25},
        {5, 20, 30, 4, (0.25 + 0.0) * 0.25},
        {30, 4, 5, 20, (0.5 + 1.0) * 0.25},
        // Lines beyond their profile add nothing.
        {5, 4, 40, 30, (0.5 + 0.25) * 0.25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profile_edge_support(p, c.left, c.top, c.right, c.bottom), c.expected)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
}

TEST(ProfileEdgeSupport, ScaleIsFlooredAtOneMillionth) {
    GradientProfiles p = profiles(10, 10, 0.0);
    p.column_profile[2] = 4e-7;
    EXPECT_DOUBLE_EQ(profile_edge_support(p, 2, 1, 8, 8), 0.4 * 0.25);
}

TEST(ProfileEdgeContinuity, ShareOfStrongLinesAroundEachLine) {
    // Threshold max(0.45 x 0.1, 0.015); 600 lines give a window of 2 lines
    // on either side, 1200 lines one of 4.
    GradientProfiles p = profiles(600, 1200, 0.1);
    const double threshold = 0.45 * 0.1;
    for (std::uint64_t x = 100; x <= 102; ++x) p.column_profile[x] = threshold;
    p.column_profile[0] = 0.05;
    p.column_profile[599] = 0.05;
    p.column_profile[598] = 0.0449;  // just below
    for (std::uint64_t y = 500; y < 509; ++y) p.row_profile[y] = 1.0;
    struct Case {
        std::uint64_t left, top, right, bottom;
        double expected;
    };
    const Case cases[] = {
        // 3 of the 5 lines 99 to 103 reach the threshold (equal counts).
        {101, 700, 300, 800, (3.0 / 5.0) * 0.25},
        // At the borders the window is cut: lines 0 to 2, and 597 to 599.
        {0, 700, 599, 800, (1.0 / 3.0 + 1.0 / 3.0) * 0.25},
        // Row 504: all 9 lines of its window.
        {300, 504, 400, 800, 1.0 * 0.25},
        {300, 496, 400, 800, 1.0 / 9.0 * 0.25},
        // Lines beyond their profile add nothing.
        {600, 504, 700, 1200, 0.25},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(profile_edge_continuity(p, c.left, c.top, c.right, c.bottom), c.expected)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
}

TEST(ProfileEdgeContinuity, ThresholdHasAnAbsoluteFloor) {
    // A scale of 0.01 would put the threshold at 0.0045; the floor is 0.015.
    GradientProfiles p = profiles(100, 100, 0.01);
    for (std::uint64_t x = 40; x <= 60; ++x) p.column_profile[x] = 0.01;
    EXPECT_EQ(profile_edge_continuity(p, 50, 10, 90, 90), 0.0);
    for (std::uint64_t x = 40; x <= 60; ++x) p.column_profile[x] = 0.015;
    EXPECT_EQ(profile_edge_continuity(p, 50, 10, 90, 90), 0.25);
}

}  // namespace
}  // namespace kestrine
