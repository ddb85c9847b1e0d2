#include "detect/close/profile_contrast.hpp"

#include "numeric.hpp"
#include "profile_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::profile_set;
using testing::spread_positions;

constexpr std::size_t kLength = 30;

// Flat 0.5 profiles; every other one holds 0.6 at index e + round(pos * f).
SideProfiles marked_set(std::int64_t e, double f) {
    const std::vector<double> positions = spread_positions();
    std::vector<std::vector<double>> profiles;
    for (std::size_t k = 0; k < 72; ++k) {
        std::vector<double> p(kLength, 0.5);
        const std::int64_t at = e + std::int64_t(round_half_even(positions[k] * f));
        if (k % 2 == 1) p[std::size_t(std::clamp<std::int64_t>(at, 0, kLength - 1))] = 0.6;
        profiles.push_back(p);
    }
    return profile_set(profiles, 4, 10);
}

TEST(ProfilesVary, ReadsEachProfileAlongTheSlopedLine) {
    struct Case {
        std::string name;
        SideProfiles set;
        std::uint64_t e;
        double f;
        bool varies;
    };
    const std::vector<Case> cases = {
        {"marks read", marked_set(12, 0.0), 12, 0.0, true},
        {"a sample off", marked_set(12, 0.0), 13, 0.0, false},
        {"sloped marks read along the slope", marked_set(12, 0.01), 12, 0.01, true},
        // Unsloped, only the ten profiles nearest the centre read their mark.
        {"sloped marks read flat", marked_set(12, 0.01), 12, 0.0, false},
        {"beyond the end reads the last sample", marked_set(kLength - 1, 0.0), 500, 0.0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(profiles_vary(c.set, c.e, c.f), c.varies) << c.name;
}

TEST(ProfilesVary, NegativeShiftsStopAtTheBorderSample) {
    // Positions all positive with a factor of -1: every index would lie
    // before the profile; each reads its first sample.
    SideProfiles set = marked_set(0, 0.0);
    for (std::size_t k = 0; k < 72; ++k) set.positions[k] = 10.0 * double(k) + 5.0;
    EXPECT_TRUE(profiles_vary(set, 0, -1.0));
}

TEST(CountContrastSides, CountsVaryingSidesInTheRange) {
    // Sides 0 and 2 are marked three samples inside their offsets, shifted by
    // sign times slope; sides 1 and 3 are flat.
    const double slope = 0.01;
    const std::array<int, 4> signs = {1, -1, -1, 1};
    const std::array<std::uint64_t, 4> offsets = {9, 9, 14, 9};
    const SideProfiles quiet =
        profile_set(std::vector<std::vector<double>>(72, std::vector<double>(kLength, 0.5)), 4, 10);
    const std::array<SideProfiles, 4> sets = {marked_set(12, slope), quiet, marked_set(17, -slope),
                                              quiet};
    EXPECT_EQ(count_contrast_sides(sets, offsets, signs, slope, 0, 4), 2);
    EXPECT_EQ(count_contrast_sides(sets, offsets, signs, slope, 1, 4), 1);
    EXPECT_EQ(count_contrast_sides(sets, offsets, signs, slope, 1, 2), 0);
    // The wrong sign reads side 2 off its marks.
    const std::array<int, 4> unsigned_sides = {1, 1, 1, 1};
    EXPECT_EQ(count_contrast_sides(sets, offsets, unsigned_sides, slope, 0, 4), 1);
}

}  // namespace
}  // namespace kestrine
