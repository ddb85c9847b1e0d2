/*
 * Averages each profile entry with its neighbours, at a cost of length times window, and sizes
 * that window from the raster's shorter side.
 */
#include "detect/scoring/smooth_profile.hpp"

#include <algorithm>

namespace kestrine {

std::vector<double> smooth_profile(std::span<const double> values, std::uint64_t half_window) {
    const std::uint64_t n = values.size();
    if (n <= 2) return {values.begin(), values.end()};
    std::vector<double> out(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t lo = i > half_window ? i - half_window : 0;
        // Written so that a huge half window cannot overflow.
        const std::uint64_t hi = half_window < n - i ? i + half_window + 1 : n;
        // Starting from 0.0 would turn a window of only negative zeros positive.
        double sum = -0.0;
        for (std::uint64_t j = lo; j < hi; ++j) sum += values[j];
        out[i] = sum / static_cast<double>(hi - lo);
    }
    return out;
}

std::uint64_t profile_half_window(std::uint64_t width, std::uint64_t height) {
    // 3000 x 2000 gives 2000 / 2 / 125 = 8; shorter sides below 750 give 2.
    return std::max<std::uint64_t>(2, std::min(width, height) / 2 / 125);
}

}  // namespace kestrine
