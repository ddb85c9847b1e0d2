// A border line inferred from the film base when one border of a square
// frame was not found: between the two gap columns, where the film base runs
// out to the raster edge, the border is the first pair of rows darker than
// the base at that edge. The line follows the frame angle; its position is a
// high quantile of the agreeing columns, so it errs toward the frame's inside.
#pragma once

#include "detect/squares/border_line.hpp"
#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

// level_left and level_right are the gap brightness levels of the chosen gap
// lines (the film base's brightness), tan_angle the tangent of the frame
// angle, left and right the two gap columns. Found only when all four
// quarters of the span reach the raster edge with the film base somewhere and
// at least 18 columns agree within 2.5 rows.
BorderLine sample_edge_line(double level_left, double level_right, double tan_angle,
                            const LumaRaster& raster, BorderSide side, std::uint64_t left,
                            std::uint64_t right);

}  // namespace kestrine
