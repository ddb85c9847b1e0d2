// Finding the other side's gap one frame height away from a strong gap line,
// when the ordinary search found nothing (or only a dimmer band) there: a
// narrow band of the seed's brightness just outside a step down, followed
// down the rows along the seed's own slope.
#pragma once

#include "detect/squares/gap_line.hpp"
#include "luma_raster.hpp"

#include <optional>

namespace kestrine {

// The edge near seed.x - direction x h (within 2.2 % of h, and at least W / 20
// from either border). direction is +1 when the seed is a right-side line and
// a left edge is sought, -1 the other way round. Only a seed scoring above
// 0.45 is refined. The line found carries the seed's level and its own score
// in [-1, 1]; its x is the frame's column next to the band.
std::optional<GapLine> refine_gap_column(double h, double shear, const LumaRaster& raster,
                                         const GapLine& seed, int direction);

}  // namespace kestrine
