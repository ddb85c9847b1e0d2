#include "detect/close/step_response.hpp"

#include "fault.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

TEST(StepEdgeResponse, RespondsToAStepFromTheLevel) {
    // 0.8 on samples 0..9, 0.7 on 10..19.
    std::vector<double> p(20, 0.8);
    for (std::size_t i = 10; i < 20; ++i) p[i] = 0.7;
    struct Case {
        std::int64_t i;
        double level;
        double response;
        double penalty;
    };
    const Case cases[] = {
        {2, 0.8, 0.0, 0.0},   // too close to the border for i - 3
        {18, 0.8, 0.0, 0.0},  // i + 2 reaches the end
        {-1, 0.8, 0.0, 0.0},
        {17, 0.8, -0.18, 0.18},  // still read: flat, 0.1 below the level
        {10, 0.8, 1.0, 0.0},
        {11, 0.8, 0.78, 0.0},  // only the wide difference sees the step
        // 0.05 off the level: the response fades, the penalty grows.
        {10, 0.75, 0.006 / 0.037 - 0.18 * (0.026 / 0.044), 0.18 * (0.026 / 0.044)},
    };
    for (const Case& c : cases) {
        const StepResponse got = step_edge_response(p, c.i, c.level);
        EXPECT_NEAR(got.response, c.response, 1e-9) << "index " << c.i << " level " << c.level;
        EXPECT_NEAR(got.penalty, c.penalty, 1e-9) << "index " << c.i << " level " << c.level;
    }
}

TEST(BetterDropIndex, CappedDropLessDistanceAndTiesToTheSecond) {
    // Drops: 0.1 at 2, 0 at 3, 0.1 at 4, 0.2 at 5.
    const std::vector<double> p = {0.9, 0.9, 0.8, 0.8, 0.7, 0.5, 0.5};
    struct Case {
        std::int64_t c, a, b;
        std::int64_t index;
        double score;
    };
    const Case cases[] = {
        {3, 2, 4, 4, 0.072},  // equal scores: the second index
        {2, 2, 4, 2, 0.08},
        {4, 3, 4, 4, 0.08},
        {4, 5, 4, 4, 0.08},  // the 0.2 drop counts as 0.08, and is a pixel further
    };
    for (const Case& c : cases) {
        const DropChoice got = better_drop_index(p, c.c, c.a, c.b);
        EXPECT_EQ(got.index, c.index) << c.c << " " << c.a << " " << c.b;
        EXPECT_NEAR(got.score, c.score, 1e-12) << c.c << " " << c.a << " " << c.b;
    }
    EXPECT_THROW(better_drop_index(p, 3, 0, 4), InternalFault);
    EXPECT_THROW(better_drop_index(p, 3, 2, 7), InternalFault);
}

TEST(BetterStepIndex, StepBeatsDistanceAndTiesGoToTheSecond) {
    // A step from 0.8 to 0.6 at index 8.
    std::vector<double> p(16, 0.8);
    for (std::size_t i = 8; i < 16; ++i) p[i] = 0.6;
    struct Case {
        std::int64_t c, a, b, expected;
    };
    const Case cases[] = {
        {4, 3, 5, 5},  // flat, equally far from the centre
        {4, 4, 5, 4},  // flat, the nearer wins
        {5, 8, 4, 8},  // the step wins from further away
        {5, 4, 8, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(better_step_index(p, 0.8, c.c, c.a, c.b), c.expected)
            << c.c << " " << c.a << " " << c.b;
    }
}

}  // namespace
}  // namespace kestrine
