/*
 * Builds sets of 72 brightness profiles with a small downward step just past a known inset and
 * checks how far find_inner_line moves that inset. The step positions follow the same slope that
 * is passed to the search, so a step count means the same depth in every profile. Each case varies
 * the depths, the extent across or the level.
 */
#include "detect/close/inner_line.hpp"

#include "numeric.hpp"
#include "profile_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::profile_set;
using testing::spread_positions;
using testing::step_profile;

constexpr std::uint64_t kInset = 20;
constexpr double kSlope = 0.01;
constexpr double kLevel = 0.8;

// Profiles at the level that step down by 0.15 `steps[k]` samples past the
// inset (shifted by position times kSlope); a negative entry leaves the
// profile flat.
SideProfiles inner_steps(const std::vector<int>& steps, std::uint64_t across) {
    const std::vector<double> positions = spread_positions();
    std::vector<std::vector<double>> profiles;
    for (std::size_t k = 0; k < 72; ++k) {
        const std::int64_t r =
            std::int64_t(kInset) + std::int64_t(round_half_even(positions[k] * kSlope));
        // An edge at 1000 lies far beyond the 60 samples, so no step appears.
        const std::int64_t edge = steps[k] < 0 ? 1000 : r + steps[k];
        profiles.push_back(step_profile(60, edge, kLevel, kLevel - 0.15));
    }
    return profile_set(profiles, 4, 40, across);
}

// `deep` profiles at depth a, the others at depth b (spread evenly).
std::vector<int> mixed(int deep, int a, int b) {
    std::vector<int> steps(72, b);
    // Picks exactly `deep` profiles. For 16, the products modulo 72 are multiples of 8; 0 and 8
    // pass, each for eight values of k.
    for (int k = 0; k < 72; ++k) {
        if ((k * deep) % 72 < deep) steps[std::size_t(k)] = a;
    }
    return steps;
}

TEST(FindInnerLine, MovesTheInsetToTheDeepestWellSupportedStep) {
    struct Case {
        std::string name;
        std::vector<int> steps;
        std::uint64_t across;
        double level;
        std::uint64_t expected;
    };
    // Across 540 the walk covers 4 samples (540 / 135).
    const std::vector<Case> cases = {
        {"all at 2", std::vector<int>(72, 2), 540, kLevel, kInset + 2},
        {"12 at 3 outvote the rest", mixed(12, 3, 2), 540, kLevel, kInset + 3},
        {"11 at 3 do not", mixed(11, 3, 2), 540, kLevel, kInset + 2},
        {"16 steps are enough", mixed(16, 2, -1), 540, kLevel, kInset + 2},
        {"15 are not", mixed(15, 2, -1), 540, kLevel, kInset},
        {"the walk's last depth moves one less", std::vector<int>(72, 4), 540, kLevel, kInset + 3},
        {"beyond the walk", std::vector<int>(72, 5), 540, kLevel, kInset},
        {"outside far from the level", std::vector<int>(72, 2), 540, 0.6, kInset},
        {"across 270", std::vector<int>(72, 1), 270, kLevel, kInset + 1},
        {"across 269", std::vector<int>(72, 1), 269, kLevel, kInset},
    };
    // Twelve profiles at depth 3 win when the other 60 step at 2, yet 15 at depth 2 fail when the
    // rest are flat, so the total number of steps counts too. Across 269 the walk is 269 / 135 = 1
    // sample, and the inset stays.
    for (const Case& c : cases) {
        EXPECT_EQ(find_inner_line(inner_steps(c.steps, c.across), kInset, kSlope, c.level),
                  c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace kestrine
