#include "detect/scoring/pick_peaks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

using Lines = std::vector<std::uint64_t>;

TEST(PickPeaks, ProfilesWithoutUsablePeaksGiveNoLines) {
    // Seven entries are too few even for a strong peak.
    EXPECT_EQ(pick_peaks(std::vector<double>{0, 0, 0, 1, 0, 0, 0}, 32), Lines{});
    // No value of an all-zero profile reaches the floor of 5e-4.
    EXPECT_EQ(pick_peaks(std::vector<double>(100, 0.0), 32), Lines{});
    EXPECT_EQ(pick_peaks(std::vector<double>(100, 4e-4), 32), Lines{});
}

TEST(PickPeaks, ConstantProfileIsSplitByStrataAndSpacingAlone) {
    // Every index from 2 to 997 is a (plateau) candidate of equal strength,
    // taken in index order: the first two of each sixteenth of the range at
    // the spacing of 8; nothing rises into the border.
    const Lines expected = {2,   10,  63,  71,  125, 133, 188, 196, 250, 258, 313,
                            321, 375, 383, 438, 446, 500, 508, 563, 571, 625, 633,
                            688, 696, 750, 758, 813, 821, 875, 883, 938, 946};
    EXPECT_EQ(pick_peaks(std::vector<double>(1000, 0.1), 32), expected);
}

// Forty strong peaks crowd the middle of a 1000-entry profile and ten weak
// ones lie spread around them.
std::vector<double> crowded_profile() {
    std::vector<double> s(1000, 0.0);
    for (std::uint64_t j = 300; j < 700; j += 10) s[j] = 1.0;
    for (std::uint64_t j : {20, 80, 140, 200, 260, 720, 780, 840, 900, 960}) s[j] = 0.2;
    return s;
}

TEST(PickPeaks, StrataSpreadTheLinesBeforeStrengthFillsTheBudget) {
    // By strength alone all 32 lines would go to the crowd. The strata take
    // at most two each first (the weak 260 loses its stratum to 300 and
    // 310), then the fill pass adds the strongest remaining peaks 340 ... 430.
    const Lines expected = {20,  80,  140, 200, 300, 310, 320, 330, 340, 350, 360,
                            370, 380, 390, 400, 410, 420, 430, 440, 450, 500, 510,
                            570, 580, 630, 640, 690, 720, 780, 840, 900, 960};
    EXPECT_EQ(pick_peaks(crowded_profile(), 32), expected);

    // The border lines come on top of a full budget.
    std::vector<double> rising = crowded_profile();
    rising[0] = rising[999] = 1.0;
    rising[1] = rising[998] = 0.8;
    rising[2] = rising[997] = 0.5;
    rising[3] = rising[996] = 0.4;
    Lines with_borders = expected;
    with_borders.insert(with_borders.begin(), 2);
    with_borders.push_back(997);
    EXPECT_EQ(pick_peaks(rising, 32), with_borders);
}

TEST(PickPeaks, KeepsLinesApartByTheMinimumSpacing) {
    struct Case {
        std::uint64_t n;
        std::uint64_t second;  // position of a weaker peak after the one at 40
        Lines expected;
    };
    const Case cases[] = {
        {1000, 47, {40}},      // spacing floor(0.008 * 1000) = 8
        {1000, 48, {40, 48}},
        {100, 42, {40}},       // spacing never below 3
        {100, 43, {40, 43}},
    };
    for (const auto& c : cases) {
        std::vector<double> s(c.n, 0.0);
        s[40] = 1.0;
        s[c.second] = 0.9;
        EXPECT_EQ(pick_peaks(s, 32), c.expected) << "n " << c.n << ", second peak at " << c.second;
    }
}

TEST(PickPeaks, BorderLineWhereTheProfileRisesIntoTheEdge) {
    std::vector<double> climbing = {1.0, 0.8};
    for (int j = 2; j <= 20; ++j) climbing.push_back(0.5 + 0.01 * (j - 2));
    struct Case {
        const char* name;
        std::vector<double> head;  // s[0], s[1], ...
        std::uint64_t peak;        // one strong ordinary peak
        Lines expected;
    };
    const Case cases[] = {
        {"rising, peak 16 away", {1.0, 0.8, 0.5, 0.4}, 18, {2, 18}},
        {"rising, peak 15 away", {1.0, 0.8, 0.5, 0.4}, 17, {17}},
        {"rising, too weak", {1.0, 0.8, 0.02, 0.01}, 40, {40}},
        // Still climbing beyond index 2, up to a peak at 20.
        {"rising, s[3] above s[2]", climbing, 40, {20, 40}},
        // A peak at 2 itself is an ordinary candidate: only the spacing of 8
        // keeps others away, not the border distance of 15.
        {"peak at 2", {0.3, 0.4, 0.5, 0.4}, 12, {2, 12}},
        {"rising, peak 10 away", {1.0, 0.8, 0.5, 0.4}, 12, {12}},
    };
    for (const auto& c : cases) {
        std::vector<double> s(1000, 0.0);
        for (std::size_t i = 0; i < c.head.size(); ++i) s[i] = c.head[i];
        s[c.peak] = 1.0;
        EXPECT_EQ(pick_peaks(s, 32), c.expected) << c.name;

        // The same profile mirrored: the far border line is n - 3.
        std::vector<double> mirrored(s.rbegin(), s.rend());
        Lines far;
        for (auto it = c.expected.rbegin(); it != c.expected.rend(); ++it) far.push_back(999 - *it);
        EXPECT_EQ(pick_peaks(mirrored, 32), far) << c.name << ", mirrored";
    }
}

TEST(PickPeaks, EqualStrengthsKeepIndexOrder) {
    // Three equal peaks within one stratum of a budget of 2 (one stratum):
    // the first two by index win, the third only if the budget allowed it.
    std::vector<double> s(100, 0.0);
    s[20] = s[50] = s[80] = 0.7;
    EXPECT_EQ(pick_peaks(s, 2), (Lines{20, 50}));
    s[80] = 0.70000000000000007;
    EXPECT_EQ(pick_peaks(s, 2), (Lines{20, 80}));
}

}  // namespace
}  // namespace kestrine
