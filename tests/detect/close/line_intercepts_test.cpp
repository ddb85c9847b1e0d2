#include "detect/close/line_intercepts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine {
namespace {

// 50 points along a line of depth-per-position `own_slope`: 45 of them at
// 20.2 and five at 24.3 above it.
EdgeLine line_with_outliers(double own_slope) {
    EdgeLine line;
    line.slope = own_slope;
    for (int k = 0; k < 50; ++k) {
        const double pos = 10.0 * (k - 25);
        line.points.push_back({pos, (k % 10 == 3 ? 24.3 : 20.2) + pos * own_slope});
    }
    return line;
}

TEST(LineIntercepts, LimitTakesTheNearerOfTwoQuantileBounds) {
    // The 0.92 and 0.98 quantiles of the residuals are both 24.3. The first
    // bound is ceil(24.3) + 1 = 26; the second ceil(24.3 + L / 10 times the
    // slope difference).
    struct Case {
        std::string name;
        double own_slope;
        double common_slope;
        std::uint64_t extent;
        std::uint64_t inset;
    };
    const Case cases[] = {
        {"same slope", 0.0, 0.0, 1000, 25},
        {"0.4 px drift", 0.004, 0.0, 1000, 25},
        {"0.8 px drift", 0.008, 0.0, 1000, 26},
        {"2 px drift", 0.02, 0.0, 1000, 26},
    };
    for (const Case& c : cases) {
        // The residuals are taken under the common slope; the drift term
        // covers what the line's own slope adds along the frame.
        EdgeLine line = line_with_outliers(0.0);
        line.slope = c.own_slope;
        EXPECT_EQ(intercept_limit(line, c.extent, c.common_slope, 1), c.inset) << c.name;
    }
}

TEST(LineIntercepts, ResidualsRemoveTheSlopeTimesTheSideSign) {
    const EdgeLine line = line_with_outliers(0.01);
    // Under the line's own slope the residuals are flat again.
    EXPECT_EQ(intercept_quantile(line, 0.01).inset, 25u);
    EXPECT_EQ(intercept_quantile(line, 0.01).value, 25.0);
    EXPECT_EQ(intercept_limit(line, 1000, 0.01, 1), 25u);
    EXPECT_EQ(intercept_limit(line, 1000, -0.01, -1), 26u);  // 2 px of own-slope drift
    // A negative quantile saturates to an inset of 0.
    EdgeLine above;
    for (int k = 0; k < 20; ++k) above.points.push_back({double(k), -3.5});
    EXPECT_EQ(intercept_quantile(above, 0.0).inset, 0u);
    EXPECT_EQ(intercept_quantile(above, 0.0).value, -3.0);
}

}  // namespace
}  // namespace kestrine
