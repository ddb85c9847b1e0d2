// The rotation that four traced edges agree on, and where each edge lies
// once that rotation is imposed on it. Each line's slope counts with its
// weight (the spread of its positions), so long, well-spread edges decide
// the rotation and short or rebuilt ones (weight 0) follow it.
#pragma once

#include "detect/close/edge_line.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace kestrine {

struct CommonSlope {
    // Not a number when every weight is 0.
    double slope = 0.0;
    // Left, top, right, bottom: the inset each line asks for under the slope.
    std::array<std::uint64_t, 4> offsets{};
};

// sum(slope_i weight_i) / sum(weight_i) over the lines in order.
double weighted_slope(std::span<const EdgeLine> lines);

// slope = sum(slope_i weight_i) / sum(weight_i); offset_i is the rounded-up
// 0.92 quantile of line i's residuals under its side sign times the slope.
CommonSlope common_slope_offsets(const std::array<int, 4>& side_signs,
                                 const std::array<EdgeLine, 4>& lines);

}  // namespace kestrine
