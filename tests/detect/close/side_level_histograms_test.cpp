#include "detect/close/side_level_histograms.hpp"

#include "profile_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::profile_set;

// 72 copies of one profile.
SideProfiles uniform_set(const std::vector<double>& profile, std::uint64_t start,
                         std::uint64_t depth, std::uint64_t across) {
    return profile_set(std::vector<std::vector<double>>(72, profile), start, depth, across);
}

std::array<SideProfiles, 4> four(const SideProfiles& set) { return {set, set, set, set}; }

TEST(SideLevelHistograms, CountTheOuterSamplesSmoothedPerProfile) {
    // A set starting at the border (start 4, 900 across) is counted over its
    // first 100 samples; the weights 1 2 3 2 1 spread 7200 samples at 0.8
    // over the bins 78..82, divided by 100 samples per profile.
    std::vector<double> flat(124, 0.8);
    std::fill(flat.begin() + 100, flat.end(), 0.3);
    const auto border = side_level_histograms(four(uniform_set(flat, 4, 104, 900)));
    EXPECT_EQ(border[0][77], 0.0);
    EXPECT_EQ(border[0][78], 72.0);
    EXPECT_EQ(border[0][79], 144.0);
    EXPECT_EQ(border[0][80], 216.0);
    EXPECT_EQ(border[0][82], 72.0);
    EXPECT_EQ(border[3][80], 216.0);
    EXPECT_EQ(border[0][30], 0.0);  // the samples at 0.3 lie beyond the 100

    // A set starting inside (start 60, depth 147) is counted over the
    // candidate depths only: the bright border samples do not count.
    std::vector<double> inner(167, 1.0);
    std::fill(inner.begin() + 60, inner.begin() + 147, 0.7);
    const auto deep = side_level_histograms(four(uniform_set(inner, 60, 147, 600)));
    EXPECT_EQ(deep[1][70], 216.0);
    EXPECT_EQ(deep[1][97], 0.0);
}

TEST(SideLevelHistograms, RoundHalvesToEvenAndKeepOnlyBins40To97) {
    // 0.625 and 0.875 lie on half bins (62.5, 87.5): they go to 62 and 88.
    // 0.99 falls into bin 99, which is dropped, but still counts in bin 97.
    std::vector<double> p(124, 0.3);
    std::fill(p.begin(), p.begin() + 40, 0.625);
    std::fill(p.begin() + 40, p.begin() + 80, 0.875);
    std::fill(p.begin() + 80, p.begin() + 100, 0.99);
    const auto h = side_level_histograms(four(uniform_set(p, 4, 104, 900)));
    const double per_bin = 72.0 * 40.0 / 100.0;
    EXPECT_EQ(h[2][62], 3.0 * per_bin);
    EXPECT_EQ(h[2][63], 2.0 * per_bin);
    EXPECT_EQ(h[2][88], 3.0 * per_bin);
    EXPECT_EQ(h[2][87], 2.0 * per_bin);
    EXPECT_EQ(h[2][97], 72.0 * 20.0 / 100.0);
    EXPECT_EQ(h[2][98], 0.0);
    EXPECT_EQ(h[2][99], 0.0);
}

TEST(SideLevel, APriorPicksTheStrongestBinNearTheFilmBase) {
    std::array<SideHistogram, 4> h{};
    h[0][75] = 5.0;
    h[0][85] = 5.0;  // as strong, but the lower bin wins
    h[0][95] = 9.0;  // 0.15 from the level: too far
    h[2][83] = 1.0;
    h[2][88] = 2.0;
    EXPECT_EQ(side_level(true, 0.8, h, 0), 0.75);
    EXPECT_EQ(side_level(true, 0.8, h, 2), 0.88);
    EXPECT_EQ(side_level(false, 0.8, h, 0), 0.8);
    // No bin of 40..97 lies within 0.09 of 0.2.
    EXPECT_EQ(side_level(true, 0.2, h, 0), 0.2);
}

// The mean of three equal outer samples, as the side measure forms it.
double mean3(double x) { return (x + x + x) / 3.0; }

TEST(BrightSurroundLevel, NeedsThreeBrightSides) {
    // Per side, the median over the profiles of their first three samples'
    // mean.
    const auto set_at = [](double outer) {
        std::vector<double> p(60, 0.4);
        std::fill(p.begin(), p.begin() + 3, outer);
        return uniform_set(p, 4, 40, 600);
    };
    struct Case {
        std::string name;
        std::array<double, 4> outer;
        std::optional<double> level;
    };
    const Case cases[] = {
        {"three bright sides", {0.98, 0.97, 0.99, 0.5}, (mean3(0.97) + mean3(0.98)) / 2.0},
        {"two bright sides", {0.98, 0.5, 0.99, 0.5}, std::nullopt},
        {"second darkest at 0.961", {0.961, 0.961, 0.99, 0.99}, (mean3(0.961) + mean3(0.99)) / 2.0},
        {"second darkest at 0.959", {0.959, 0.959, 0.99, 0.99}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::array<SideProfiles, 4> sets{set_at(c.outer[0]), set_at(c.outer[1]),
                                               set_at(c.outer[2]), set_at(c.outer[3])};
        EXPECT_EQ(bright_surround_level(sets), c.level) << c.name;
    }

    // Most profiles decide: 40 bright profiles of 72 make a bright side.
    std::vector<std::vector<double>> mixed;
    for (int k = 0; k < 72; ++k) mixed.push_back(std::vector<double>(60, k < 40 ? 0.99 : 0.3));
    const SideProfiles half_bright = profile_set(mixed, 4, 40, 600);
    EXPECT_EQ(bright_surround_level({half_bright, half_bright, half_bright, set_at(0.2)}),
              mean3(0.99));
}

TEST(SharedHistogramLevel, TakesTheBrightestSharedPeak) {
    // The same histogram on three sides (a fourth side empty does not matter:
    // the second smallest of the four is taken per bin).
    const auto sides = [](SideHistogram h) {
        return std::array<SideHistogram, 4>{h, SideHistogram{}, h, h};
    };
    const auto peak = [](SideHistogram& h, int at, double height) {
        for (int k = 40; k <= 97; ++k) {
            h[std::size_t(k)] = std::max(h[std::size_t(k)], height - 5.0 * std::abs(k - at));
        }
    };
    SideHistogram single{};
    peak(single, 80, 50.0);
    EXPECT_EQ(shared_histogram_level(sides(single)), 0.8);

    // A brighter peak wins when it reaches a fifth of the highest.
    SideHistogram two = single;
    peak(two, 92, 10.0);
    EXPECT_EQ(shared_histogram_level(sides(two)), 0.92);
    SideHistogram faint = single;
    peak(faint, 92, 9.5);
    EXPECT_EQ(shared_histogram_level(sides(faint)), 0.8);

    // Bin 40 is only a neighbour: a histogram falling from there has no peak.
    SideHistogram falling{};
    for (int k = 40; k <= 97; ++k) falling[std::size_t(k)] = 100.0 - k;
    EXPECT_EQ(shared_histogram_level(sides(falling)), std::nullopt);

    // A level seen on one side only is not shared.
    SideHistogram other{};
    peak(other, 60, 50.0);
    EXPECT_EQ(shared_histogram_level({single, other, other, other}), 0.6);
}

}  // namespace
}  // namespace kestrine
