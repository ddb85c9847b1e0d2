#include "detect/squares/square_tilt.hpp"

#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

double combine_gap_slopes(const EdgePointsLine& left, const EdgePointsLine& right, double shear) {
    const bool left_none = left.status == EdgeFitStatus::kNone;
    const bool right_none = right.status == EdgeFitStatus::kNone;
    if (left_none && right_none) return shear;
    // One edge alone is trusted twice as much as the borders' shear.
    if (left_none) return (shear + 2.0 * right.slope) / 3.0;
    if (right_none) return (shear + 2.0 * left.slope) / 3.0;
    if (std::fabs(left.slope - right.slope) <= 0.012) return (left.slope + right.slope) / 2.0;
    if (left.status == right.status) return median({left.slope, right.slope, shear});
    return left.status == EdgeFitStatus::kGood ? left.slope : right.slope;
}

std::optional<double> square_frame_angle(double slope, double max_angle) {
    const double angle = round_half_away(std::atan(slope) * 57.29577951308232 * 100.0) / 100.0;
    const double limit = std::fabs(max_angle);
    // A little beyond the allowed rotation is rounding or a slightly
    // optimistic fit and is pulled back; more is another scene.
    if (std::fabs(angle) > std::min(limit + 0.1, 2.5)) return std::nullopt;
    return std::clamp(angle, -limit, limit);
}

}  // namespace kestrine
