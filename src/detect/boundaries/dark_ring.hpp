// Does a box end on the outer border of a mount instead of the picture? A
// bright mount or holder border seen from inside the box is a bright band
// along the edge, then a thin dark line parallel to it, then the (brighter)
// picture. The scan looks for that pattern along each edge of a box: the
// bright band at a 25th of the box's extent across the edge along nine
// tenths of the edge, and somewhere between a 20th and a 7th of the extent
// a line darker than 0.13 with bright band just outside it and brighter
// picture just inside, along nine tenths of the edge for the dark line and
// half of it for the brighter picture. Edges across a box narrower than 40
// pixels, or too short for 12 positions, are not scanned.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

namespace kestrine {

// True when any edge of the candidate's box shows the pattern, read through
// a nearest view of the raster at the candidate's angle (directly at 0).
bool has_dark_ring(const LumaRaster& raster, const FrameCandidate& box);

}  // namespace kestrine
