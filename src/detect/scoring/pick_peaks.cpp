#include "detect/scoring/pick_peaks.hpp"

#include "detect/io/raster_stats.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

struct Peak {
    double value;
    std::uint64_t index;
};

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

bool all_at_least(const std::vector<std::uint64_t>& lines, std::uint64_t j, std::uint64_t d) {
    return std::all_of(lines.begin(), lines.end(), [&](std::uint64_t l) { return distance(l, j) >= d; });
}

bool all_beyond(const std::vector<std::uint64_t>& lines, std::uint64_t j, std::uint64_t e) {
    return std::all_of(lines.begin(), lines.end(), [&](std::uint64_t l) { return distance(l, j) > e; });
}

// The larger of a threshold share of the median and a floor; a
// not-a-number median leaves the floor.
double threshold(double median, double floor_value) { return std::fmax(0.5 * median, floor_value); }

}  // namespace

std::vector<std::uint64_t> pick_peaks(std::span<const double> s, std::uint64_t budget) {
    const std::uint64_t n = s.size();
    std::vector<std::uint64_t> lines;
    if (n < 8) return lines;

    const double median = quantile(s, 0.5);
    const double t = threshold(median, 5e-4);

    std::vector<Peak> peaks;
    for (std::uint64_t j = 2; j <= n - 3; ++j) {
        if (s[j] >= t && s[j] >= s[j - 1] && s[j] >= s[j + 1]) peaks.push_back({s[j], j});
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const Peak& a, const Peak& b) { return total_less(b.value, a.value); });

    const std::uint64_t d = std::max<std::uint64_t>(3, saturate_cast<std::uint64_t>(0.008 * static_cast<double>(n)));
    const std::uint64_t strata = std::max<std::uint64_t>(1, budget / 2);

    // Stratified pass: the strongest peaks of each stratum first, so that
    // every part of the range gets lines before any part gets many.
    for (std::uint64_t stratum = 0; stratum < strata && lines.size() < budget; ++stratum) {
        std::uint64_t taken = 0;
        for (const Peak& p : peaks) {
            if (taken == 2 || lines.size() >= budget) break;
            if (p.index * strata / n != stratum) continue;
            if (!all_at_least(lines, p.index, d)) continue;
            lines.push_back(p.index);
            ++taken;
        }
    }
    // Fill pass: the rest of the budget by strength alone.
    for (const Peak& p : peaks) {
        if (lines.size() >= budget) break;
        if (all_at_least(lines, p.index, d)) lines.push_back(p.index);
    }

    // A frame edge just inside the raster shows as a profile still rising
    // into the border, with no local maximum to find.
    const double t2 = threshold(median, 0.025);
    const std::uint64_t e = std::max<std::uint64_t>(5, saturate_cast<std::uint64_t>(0.015 * static_cast<double>(n)));
    if (s[2] >= t2 && s[2] >= s[3] && s[1] > s[2] && all_beyond(lines, 2, e)) lines.push_back(2);
    const std::uint64_t last = n - 3;
    if (s[last] >= t2 && s[last] >= s[last - 1] && s[last + 1] > s[last] && all_beyond(lines, last, e)) {
        lines.push_back(last);
    }

    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace kestrine
