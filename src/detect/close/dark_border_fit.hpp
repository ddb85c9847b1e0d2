// The close 35 mm fit of a strip between dark, unexposed film borders (the
// rebate above and below the frame scanned as black). The borders give the
// strip height, the perforation holes just inside one border give the pitch,
// and the film's sizes (24 mm frame height, 34.3 to 37.7 mm frame width,
// 4.75 mm pitch) fix where each of the four frame edges may lie; each edge
// is then traced as a straight line of sharp downward steps.
#pragma once

#include "detect/close/edge_line.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace kestrine {

inline constexpr std::size_t kStripColumnCount = 64;
using StripColumns = std::array<std::uint64_t, kStripColumnCount>;

// The columns floor((8 + k) W / 80), k = 0..63: the middle 80 % of the width.
StripColumns strip_columns(std::uint64_t width);

// A dark film border runs along `row`: more than 47 of the strip columns are
// below 0.2 there.
bool dark_border_row(const LumaRaster& raster, std::uint64_t row);

// Per column, the number of samples at or below 0.23 from the top border
// down (or from the bottom border up) before the first brighter one; 0 when
// the first quarter of the height holds no brighter sample.
StripColumns dark_run_lengths(const LumaRaster& raster, const StripColumns& columns,
                              bool from_bottom);

// The plain-step edge line on `side` through 72 profiles spread evenly over
// the positions from..to, with candidate depths start .. depth - 1. None
// unless from < to, depth >= 10 and start < depth, or when the line's score
// is below 0.3 or its support 42 or less.
std::optional<EdgeLine> fit_edge_spans(const LumaRaster& raster, unsigned side, std::uint64_t from,
                                       std::uint64_t to, std::uint64_t start, std::uint64_t depth);

// The median depth of the line's points, halves rounded to even.
std::uint64_t median_edge_depth(const EdgeLine& line);

// Per side, the median of the points' depths with the common slope (times
// the side's sign) taken out: where each edge lies at the side's centre.
std::array<double, 4> side_median_offsets(const std::array<EdgeLine, 4>& lines, double slope);

// The insets of the frame h high and w wide (truncated) under the common
// slope: each side's intercept limit over the frame's extent along it.
std::array<std::uint64_t, 4> side_intercepts(const std::array<EdgeLine, 4>& lines, double slope,
                                             double h, double w);

// The whole fit; none whenever the borders, the pitch, the traced edges or
// the resulting frame disagree with the film's sizes, and the close detector
// then falls back to its side-level fit.
std::optional<FormatResult> fit_dark_border_strip(const LumaRaster& raster, double max_rotation);

}  // namespace kestrine
