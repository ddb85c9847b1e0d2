/*
 * Averages the slopes of the traced edges by weight, then reads each edge's inset again under that
 * shared slope, flipped by the side's sign so that one frame rotation fits all four.
 */
#include "detect/close/common_slope_offsets.hpp"

#include "detect/close/line_intercepts.hpp"

namespace kestrine {

double weighted_slope(std::span<const EdgeLine> lines) {
    double weighted = 0.0;
    double weights = 0.0;
    for (const EdgeLine& line : lines) {
        weighted += line.slope * line.weight;
        weights += line.weight;
    }
    // An empty span divides 0 by 0 as well.
    return weighted / weights;
}

CommonSlope common_slope_offsets(const std::array<int, 4>& side_signs,
                                 const std::array<EdgeLine, 4>& lines) {
    CommonSlope common;
    common.slope = weighted_slope(lines);
    for (std::size_t side = 0; side < 4; ++side) {
        common.offsets[side] =
            intercept_quantile(lines[side], double(side_signs[side]) * common.slope).inset;
    }
    return common;
}

}  // namespace kestrine
