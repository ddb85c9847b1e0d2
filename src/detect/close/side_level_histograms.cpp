/*
 * Estimates the brightness of the surround from the four profile sets. side_level_histograms turns
 * each set into a smoothed histogram; side_level then searches one side's histogram near a given
 * level, and shared_histogram_level looks for a level that the sides have in common.
 * bright_surround_level needs no histogram and works from the first three samples of each profile.
 */
#include "detect/close/side_level_histograms.hpp"

#include "fault.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kestrine {

namespace {

// Smoothing reads two bins either side, so bins 40 to 97 draw on 38 to 99 and leave out bin 100,
// where samples that round to 1.00 or more collect.
constexpr std::size_t kFirstLevelBin = 40;
constexpr std::size_t kLastLevelBin = 97;

double bin_level(std::size_t k) { return double(k) / 100.0; }

}  // namespace

std::array<SideHistogram, 4> side_level_histograms(const std::array<SideProfiles, 4>& sets) {
    std::array<SideHistogram, 4> smoothed{};
    for (std::size_t side = 0; side < 4; ++side) {
        const SideProfiles& set = sets[side];
        // A set that starts at the border is measured on its outer ninth;
        // one that starts inside, on the depths where the edge may lie.
        const bool from_border = set.start <= 4;
        const std::uint64_t begin = from_border ? 0 : set.start;
        const std::uint64_t end = from_border ? set.across / 9 : set.depth;
        // An empty range leaves this side's histogram all zero and keeps the divisor n below from
        // being zero.
        if (end <= begin) continue;
        SideHistogram counts{};
        for (const std::vector<double>& profile : set.profiles) {
            if (end > profile.size()) {
                fault("level range up to " + std::to_string(end) + " exceeds a profile of " +
                      std::to_string(profile.size()) + " samples");
            }
            for (std::uint64_t m = begin; m < end; ++m) {
                const std::uint64_t bin = std::min<std::uint64_t>(
                    saturate_cast<std::uint64_t>(round_half_even(100.0 * profile[m])), 100);
                counts[bin] += 1.0;
            }
        }
        // n counts the depths of one profile, not all samples, so values grow with the number of
        // profiles: 72 profiles lying entirely in bin k give 3 * 72 = 216 there.
        const double n = double(end - begin);
        for (std::size_t k = kFirstLevelBin; k <= kLastLevelBin; ++k) {
            smoothed[side][k] = (counts[k - 2] + 2.0 * counts[k - 1] + 3.0 * counts[k] +
                                 2.0 * counts[k + 1] + counts[k + 2]) /
                                n;
        }
    }
    return smoothed;
}

double side_level(bool has_prior, double level, const std::array<SideHistogram, 4>& histograms,
                  unsigned side) {
    if (!has_prior) return level;
    if (side > 3) fault("side number " + std::to_string(side) + " is not a side");
    std::optional<std::size_t> best;
    for (std::size_t k = kFirstLevelBin; k <= kLastLevelBin; ++k) {
        // The negated comparison also skips every bin when the level is not-a-number, and the
        // function then returns the level as it came.
        if (!(std::abs(bin_level(k) - level) <= 0.09)) continue;
        if (!best || histograms[side][k] > histograms[side][*best]) best = k;
    }
    return best ? bin_level(*best) : level;
}

std::optional<double> bright_surround_level(const std::array<SideProfiles, 4>& sets) {
    std::array<double, 4> outer{};
    for (std::size_t side = 0; side < 4; ++side) {
        std::vector<double> means;
        means.reserve(sets[side].profiles.size());
        for (const std::vector<double>& p : sets[side].profiles) {
            if (p.size() < 3) fault("side profile of " + std::to_string(p.size()) + " samples");
            means.push_back((p[0] + p[1] + p[2]) / 3.0);
        }
        outer[side] = median(std::move(means));
    }
    // In ascending order outer[1] is the lowest of the three brightest sides, so testing it alone
    // proves all three bright. Sides of 0.40, 0.97, 0.98 and 0.99 give 0.975.
    std::sort(outer.begin(), outer.end(), TotalLess{});
    if (!(outer[1] > 0.96)) return std::nullopt;
    return (outer[1] + outer[2]) / 2.0;
}

std::optional<double> shared_histogram_level(const std::array<SideHistogram, 4>& histograms) {
    // A level that one side lacks (a dark border, a picture running off the
    // edge) still counts when the other three share it.
    SideHistogram combined{};
    for (std::size_t k = kFirstLevelBin; k <= kLastLevelBin; ++k) {
        std::array<double, 4> values{histograms[0][k], histograms[1][k], histograms[2][k],
                                     histograms[3][k]};
        std::sort(values.begin(), values.end(), TotalLess{});
        // Side values of 0, 5, 6 and 9 combine to 5, while a bin filled on only two sides combines
        // to 0.
        combined[k] = values[1];
    }
    double largest = 0.0;
    // The end bins take no part, because the peak test below needs a computed neighbour on both
    // sides.
    for (std::size_t k = kFirstLevelBin + 1; k < kLastLevelBin; ++k) {
        if (combined[k] > largest) largest = combined[k];
    }
    const double floor = 0.2 * largest;
    // Walking down from the bright end returns the brightest peak above the floor, not the
    // strongest: with peaks of 30 at 0.90 and 100 at 0.70 the floor is 20 and the answer is 0.90.
    for (std::size_t k = kLastLevelBin - 1; k > kFirstLevelBin; --k) {
        if (combined[k] >= combined[k - 1] && combined[k] >= combined[k + 1] &&
            combined[k] >= floor) {
            return bin_level(k);
        }
    }
    return std::nullopt;
}

}  // namespace kestrine
