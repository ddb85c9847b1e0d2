/*
 * Collects at most one step offset per side profile, then lets the offsets vote on how far the
 * inset moves inward; without enough agreement the inset comes back unchanged.
 */
#include "detect/close/inner_line.hpp"

#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrine {

std::uint64_t find_inner_line(const SideProfiles& set, std::uint64_t inset, double slope_factor,
                              double level) {
    // Too few pixels across for the walk to tell a second step from the first.
    if (set.across < 270) return inset;
    const std::int64_t reach = std::int64_t(set.across / 135);
    const std::size_t count =
        std::min({kSideProfileCount, set.profiles.size(), set.positions.size()});
    std::vector<std::int64_t> steps;
    for (std::size_t k = 0; k < count; ++k) {
        const std::vector<double>& p = set.profiles[k];
        const std::int64_t r =
            std::int64_t(inset) +
            saturate_cast<std::int64_t>(round_half_even(set.positions[k] * slope_factor));
        // The walk reads from r - 3 up to r + reach + 2, so a profile that cannot hold that window
        // casts no vote.
        if (r <= 3 || r + reach + 2 >= std::int64_t(p.size())) continue;
        const auto s = [&](std::int64_t i) { return p[std::size_t(r + i)]; };
        for (std::int64_t j = 0; j <= reach + 1; ++j) {
            if (std::abs(s(j - 2) - level) > 0.09 || std::abs(s(j - 3) - level) > 0.08) break;
            if (s(j - 2) - s(j - 1) > 0.035 && s(j - 3) - std::max(s(j), s(j + 1)) > 0.055) {
                steps.push_back(j - 1);
                break;
            }
        }
    }
    if (steps.empty()) return inset;
    // Deepest t first, so the first hit wins. With ten steps at 2 and six at 1, t = 2 has 16 near
    // but only 10 at or beyond it and fails; t = 1 has 16 of both and gives inset + 1.
    for (std::int64_t t = reach - 1; t >= 1; --t) {
        int near = 0;
        int beyond = 0;
        for (const std::int64_t step : steps) {
            if (std::abs(step - t) <= 1) ++near;
            if (step >= t) ++beyond;
        }
        if (near > 15 && beyond > 11) return inset + std::uint64_t(t);
    }
    return inset;
}

}  // namespace kestrine
