#include "detect/close/edge_line.hpp"

#include "numeric.hpp"
#include "profile_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::profile_set;
using testing::spread_positions;
using testing::step_profile;

constexpr std::size_t kLength = 60;  // depth 40 + 20
constexpr std::uint64_t kDepth = 40;
constexpr double kLevel = 0.8;

// Sum of squared deviations of the 72 spread positions from their mean.
constexpr double kFullWeight = 100.0 * (72.0 * (72.0 * 72.0 - 1.0) / 12.0);

TEST(TraceEdgeLine, PlainStepFollowsASlopedEdgeOnEitherSideSign) {
    // The edge moves 0.016 pixels inward per pixel along the side (two slope
    // steps of the vote), rounded to whole samples.
    std::vector<std::vector<double>> profiles;
    const std::vector<double> positions = spread_positions();
    for (const double pos : positions) {
        profiles.push_back(step_profile(kLength, 20 + std::lround(0.016 * pos), kLevel, 0.4));
    }
    const SideProfiles set = profile_set(profiles, 4, kDepth);
    for (const int sign : {1, -1}) {
        const std::optional<EdgeLine> line =
            trace_edge_line(set, TraceMode::plain_step, kDepth, 0.0, sign);
        ASSERT_TRUE(line.has_value()) << sign;
        EXPECT_EQ(line->support(), 72u);
        EXPECT_NEAR(line->score, 1.0, 1e-12);
        EXPECT_NEAR(line->slope, sign * 0.016, 5e-4);
        EXPECT_EQ(line->outside_level, kLevel);
        EXPECT_NEAR(line->weight, kFullWeight, 1e-6);
        for (std::size_t k = 0; k < 72; ++k) {
            EXPECT_EQ(line->points[k].position, positions[k]);
            EXPECT_EQ(line->points[k].depth, double(20 + std::lround(0.016 * positions[k])));
        }
    }
}

TEST(TraceEdgeLine, PlainStepNeedsAVoteOf015AndTenSteps) {
    // Strong steps (0.8 to 0.4) at depth 20 in `strong` profiles spread over
    // the side; the others flat, or with a faint step (0.007) that votes but
    // is too weak to be a point.
    struct Case {
        int strong;
        bool faint_rest;
        std::optional<std::size_t> support;
    };
    const Case cases[] = {
        {10, false, std::nullopt},  // vote 10 / 72 = 0.139
        {11, false, 11},
        {9, true, std::nullopt},  // vote 0.27, but only nine points
        {10, true, 10},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> profiles;
        for (int k = 0; k < 72; ++k) {
            const bool strong = k % 7 == 0 && k / 7 < c.strong;
            const double inside = strong ? 0.4 : c.faint_rest ? kLevel - 0.007 : kLevel;
            profiles.push_back(step_profile(kLength, 20, kLevel, inside));
        }
        const std::optional<EdgeLine> line = trace_edge_line(profile_set(profiles, 4, kDepth),
                                                             TraceMode::plain_step, kDepth, 0.0, 1);
        const std::string name = std::to_string(c.strong) + (c.faint_rest ? " with faint" : "");
        ASSERT_EQ(line.has_value(), c.support.has_value()) << name;
        if (line) {
            EXPECT_EQ(line->support(), *c.support) << name;
            EXPECT_EQ(line->slope, 0.0) << name;
            if (!c.faint_rest) {
                EXPECT_NEAR(line->score, c.strong / 72.0, 1e-12) << name;
            }
        }
    }
}

TEST(TraceEdgeLine, LevelModeDropsStepsFarFromTheFittedLine) {
    // Five profiles step four samples deeper: inside the level-mode search
    // window, so they become points, but 2.4 from the line they are dropped.
    std::vector<std::vector<double>> profiles;
    for (int k = 0; k < 72; ++k) {
        const bool deeper = k % 15 == 5;
        profiles.push_back(step_profile(kLength, deeper ? 24 : 20, kLevel, 0.6));
    }
    const std::optional<EdgeLine> line =
        trace_edge_line(profile_set(profiles, 4, kDepth), TraceMode::level, kDepth, kLevel, 1);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->support(), 67u);
    EXPECT_EQ(line->slope, 0.0);
    EXPECT_NEAR(line->score, 67.0 / 72.0, 1e-12);
    for (const EdgePoint& q : line->points) EXPECT_EQ(q.depth, 20.0);
}

TEST(TraceEdgeLine, EqualVotesKeepTheShallowerDepth) {
    // Half the profiles step at 20, the other half at 30: both depths get
    // exactly 36 votes.
    std::vector<std::vector<double>> profiles;
    for (int k = 0; k < 72; ++k)
        profiles.push_back(step_profile(kLength, k % 2 ? 30 : 20, kLevel, 0.4));
    const std::optional<EdgeLine> line =
        trace_edge_line(profile_set(profiles, 4, kDepth), TraceMode::plain_step, kDepth, 0.0, 1);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->support(), 36u);
    for (const EdgePoint& q : line->points) EXPECT_EQ(q.depth, 20.0);
}

TEST(TraceEdgeLine, LevelModeSearchesFourSamplesAroundTheVotedLine) {
    // 23 of 72 profiles step three samples deeper than the voted depth:
    // found (and kept, the fit passes between) when the search reaches four
    // samples, missed when an inner retrace narrows it to two.
    std::vector<std::vector<double>> profiles;
    for (int k = 0; k < 72; ++k) {
        profiles.push_back(step_profile(kLength, k % 10 < 3 ? 23 : 20, kLevel, 0.6));
    }
    const SideProfiles set = profile_set(profiles, 4, kDepth);
    const std::optional<EdgeLine> wide = trace_edge_line(set, TraceMode::level, kDepth, kLevel, 1);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->support(), 72u);
    const std::optional<EdgeLine> narrow =
        trace_edge_line(set, TraceMode::level, kDepth - 1, kLevel, 1);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(narrow->support(), 49u);
}

TEST(TraceEdgeLine, LevelModeNeedsAFlatOutside) {
    // Some profiles are 0.2 darker outside (and inside) than the rest; their
    // distance from the outside level counts at most 0.16 each, and the mean
    // over 72 profiles must stay within 0.038.
    struct Case {
        int dark;
        TraceMode mode;
        bool line;
    };
    const Case cases[] = {
        {16, TraceMode::level, true},   // 16 * 0.16 / 72 = 0.036
        {24, TraceMode::level, false},  // 0.053
        {24, TraceMode::plain_step, true},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> profiles;
        for (int k = 0; k < 72; ++k) {
            const bool dark = (k * c.dark) % 72 < c.dark;
            profiles.push_back(dark ? step_profile(kLength, 20, kLevel - 0.2, 0.4)
                                    : step_profile(kLength, 20, kLevel, 0.6));
        }
        const std::optional<EdgeLine> line =
            trace_edge_line(profile_set(profiles, 4, kDepth), c.mode, kDepth, kLevel, 1);
        EXPECT_EQ(line.has_value(), c.line) << c.dark << " dark";
        if (line) {
            EXPECT_EQ(line->outside_level, kLevel);
        }
    }
}

// A soft edge: from the level down 0.01 per sample from index 19 on, so the
// chosen index 20 has a clear wide step but a one-pixel drop of only 0.01.
std::vector<double> soft_profile() {
    std::vector<double> p(kLength, kLevel);
    for (std::size_t i = 19; i < kLength; ++i) p[i] = std::max(kLevel - 0.01 * double(i - 18), 0.6);
    return p;
}

TEST(TraceEdgeLine, InnerRetraceAddsSoftStepsWhenEveryQuarterShowsTheEdge) {
    struct Case {
        std::string name;
        std::array<int, 4> sharp;  // per quarter of 18 profiles: sharp steps first,
        std::array<int, 4> soft;   // then soft ones, then flat profiles
        std::uint64_t vote_length;
        std::optional<std::size_t> support;
    };
    const Case cases[] = {
        {"every quarter", {3, 3, 3, 3}, {15, 15, 15, 15}, kDepth - 1, 72},
        {"not an inner retrace", {3, 3, 3, 3}, {15, 15, 15, 15}, kDepth, 12},
        {"one quarter shows 11", {3, 3, 3, 3}, {8, 15, 15, 15}, kDepth - 1, 12},
        {"36 sharp steps are enough", {9, 9, 9, 9}, {9, 9, 9, 9}, kDepth - 1, 36},
        {"fewer than 10 sharp steps", {2, 2, 2, 2}, {16, 16, 16, 16}, kDepth - 1, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> profiles;
        for (int k = 0; k < 72; ++k) {
            const int q = k / 18;
            const int i = k % 18;
            if (i < c.sharp[q]) {
                profiles.push_back(step_profile(kLength, 20, kLevel, 0.6));
            } else if (i < c.sharp[q] + c.soft[q]) {
                profiles.push_back(soft_profile());
            } else {
                profiles.push_back(std::vector<double>(kLength, kLevel));
            }
        }
        const std::optional<EdgeLine> line = trace_edge_line(
            profile_set(profiles, 4, kDepth), TraceMode::level, c.vote_length, kLevel, 1);
        ASSERT_EQ(line.has_value(), c.support.has_value()) << c.name;
        if (!line) continue;
        EXPECT_EQ(line->support(), *c.support) << c.name;
        for (const EdgePoint& q : line->points) EXPECT_EQ(q.depth, 20.0) << c.name;
    }
}

}  // namespace
}  // namespace kestrine
