/*
 * Tests for picture content just inside a fitted edge by reading one sample from each profile
 * along the tilted edge line and measuring how far those samples spread. count_contrast_sides
 * repeats the test over a range of sides, giving each its own offset and slope sign.
 */
#include "detect/close/profile_contrast.hpp"

#include "detect/io/raster_stats.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <vector>

namespace kestrine {

bool profiles_vary(const SideProfiles& set, std::uint64_t e, double slope_factor) {
    // The three-way minimum keeps k inside both vectors even when a set holds fewer profiles or
    // positions than usual.
    const std::size_t count =
        std::min({kSideProfileCount, set.profiles.size(), set.positions.size()});
    std::vector<double> samples;
    samples.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::vector<double>& p = set.profiles[k];
        if (p.empty()) continue;
        const std::int64_t shift =
            saturate_cast<std::int64_t>(round_half_even(set.positions[k] * slope_factor));
        // A shift that points outside the image reads the border sample, as a
        // real-to-position conversion does.
        const std::int64_t index = std::int64_t(e) + shift;
        const std::int64_t last = std::int64_t(p.size()) - 1;
        samples.push_back(p[std::size_t(std::clamp<std::int64_t>(index, 0, last))]);
    }
    return quantile(samples, 0.9) - quantile(samples, 0.1) > 0.06;
}

int count_contrast_sides(const std::array<SideProfiles, 4>& sets,
                         const std::array<std::uint64_t, 4>& offsets,
                         const std::array<int, 4>& side_signs, double slope, unsigned first_side,
                         unsigned end_side) {
    int count = 0;
    for (unsigned side = first_side; side < end_side && side < 4; ++side) {
        // With an offset of 10 and a slope of 0.02, a profile 100 pixels past the centre is read
        // at depth 13 + 2 = 15 for sign +1 and at 11 for sign -1.
        if (profiles_vary(sets[side], offsets[side] + 3, double(side_signs[side]) * slope)) {
            ++count;
        }
    }
    return count;
}

}  // namespace kestrine
