// The statistical gap-line detector, for when the ordinary search pairs
// nothing: a faint but steady step between windows of about H / 136 columns
// either side of an edge, tested row by row and judged by its t-statistic.
#pragma once

#include "detect/squares/gap_line.hpp"
#include "luma_raster.hpp"

#include <vector>

namespace kestrine {

// The steps on one side with edges from W / 20 to 36 % of the width from the
// border, strongest first (score = t), none within twice the window width of
// a stronger one. The rows are followed by the shear as in scan_gap_lines;
// the level is the mean brightness of the outer window.
std::vector<GapLine> find_gap_columns(double shear, const LumaRaster& raster, GapSide side);

}  // namespace kestrine
