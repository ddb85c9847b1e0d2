// The tilt of a square frame: the slopes fitted along its two gap edges,
// checked against each other and against the shear of the border lines, and
// the angle that follows from them.
#pragma once

#include "detect/squares/edge_points_line.hpp"

#include <optional>

namespace kestrine {

// The slope (columns per row) of the frame's sides. Without either fit it is
// the borders' shear; with one fit, (shear + 2 x that slope) / 3. With both:
// their mean when they agree within 0.012; otherwise the good one's slope
// when only one of them is good, and the median of both and the shear when
// they are alike.
double combine_gap_slopes(const EdgePointsLine& left, const EdgePointsLine& right, double shear);

// atan(slope) in degrees, rounded half away from zero to two decimals. None
// when it exceeds min(|max_angle| + 0.1, 2.5) in size; otherwise clamped to
// [-|max_angle|, |max_angle|].
std::optional<double> square_frame_angle(double slope, double max_angle);

}  // namespace kestrine
