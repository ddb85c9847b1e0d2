/*
 * Extends an already picked line list with positions derived from the perforation prior. For a
 * given prior and orientation just one of the two functions acts: the first when the prior's axis
 * matches the lines being built, the second when it lies across them. The other hands the list
 * back untouched, so a caller can chain both without testing the axis itself.
 */
#include "detect/scoring/prior_lines.hpp"

#include "detect/scoring/pick_peaks.hpp"
#include "detect/scoring/smooth_profile.hpp"
#include "detect/scoring/step_sums.hpp"
#include "numeric.hpp"

#include <algorithm>

namespace kestrine {

namespace {

bool farther_than_two(const std::vector<std::uint64_t>& lines, std::uint64_t p) {
    return std::all_of(lines.begin(), lines.end(), [&](std::uint64_t l) { return (l > p ? l - p : p - l) > 2; });
}

}  // namespace

std::vector<std::uint64_t> band_boundary_positions(std::vector<std::uint64_t> lines,
                                                   const std::optional<PerforationPrior>& prior,
                                                   LineOrientation orientation, std::uint64_t length) {
    if (!prior || prior->vertical != (orientation == LineOrientation::columns)) return lines;
    for (const double position : {prior->low, prior->high}) {
        const std::uint64_t p = round_to<std::uint64_t>(position);
        // 2 <= p < length - 2, written so that no side can wrap.
        if (p < 2 || p >= length || length - p <= 2) continue;
        // The list grows between the two rounds, so a `high` within 2 of a just added `low` is
        // dropped as well.
        if (farther_than_two(lines, p)) lines.push_back(p);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::uint64_t> span_profile_peaks(std::vector<std::uint64_t> lines, const LumaRaster& raster,
                                              const std::optional<PerforationPrior>& prior,
                                              LineOrientation orientation) {
    if (!prior || prior->vertical != (orientation == LineOrientation::rows)) return lines;

    // Shrunk by 8 % on each side to keep the perforation rows' own steps out.
    const double g = (prior->high - prior->low) * 0.08;
    const std::uint64_t start = std::max<std::uint64_t>(1, round_to<std::uint64_t>(prior->low + g));
    const std::uint64_t end = round_to<std::uint64_t>(prior->high - g);
    const std::uint64_t bound = prior->vertical ? raster.width : raster.height;
    // Testing start < end first keeps the unsigned difference from wrapping. With low 100 and high
    // 600, g is 40 and the strip runs from 140 to 560.
    const bool usable = end <= bound && start < end && end - start > 4;

    // An unusable strip has an all-zero profile, which has no peaks.
    if (usable) {
        std::vector<double> profile =
            prior->vertical ? row_step_sums(raster, start, end) : column_step_sums(raster, start, end);
        // Each sum covers only the strip, so its width is the divisor; dividing by the full raster
        // side would shrink the means against the fixed floors in pick_peaks.
        to_mean_magnitudes(profile, end - start);
        profile = smooth_profile(profile, profile_half_window(raster.width, raster.height));
        for (const std::uint64_t p : pick_peaks(profile, 8)) {
            if (farther_than_two(lines, p)) lines.push_back(p);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace kestrine
