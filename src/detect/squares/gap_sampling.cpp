/*
 * Provides the step width and row shift that the gap detectors share, with the shift zero at
 * mid-height and growing toward top and bottom.
 */
#include "detect/squares/gap_sampling.hpp"

#include "numeric.hpp"

#include <cmath>

namespace kestrine {

std::int64_t gap_step_width(std::uint64_t height) {
    // For 1000 rows g is 6; for 400 rows 2.4 rounds to 2 and is raised to 3.
    const auto g =
        saturate_cast<std::int64_t>(round_half_even(0.006 * static_cast<double>(height)));
    return std::max<std::int64_t>(3, g);
}

ShearShift::ShearShift(double shear, std::uint64_t height)
    : shear_(shear),
      half_height_(static_cast<double>(height) / 2.0),
      active_(std::fabs(shear) * static_cast<double>(height) >
              2.0 * static_cast<double>(gap_step_width(height))) {}

std::int64_t ShearShift::operator()(std::uint64_t y) const {
    if (!active_) return 0;
    return saturate_cast<std::int64_t>(
        round_half_even((static_cast<double>(y) - half_height_) * shear_));
}

}  // namespace kestrine
