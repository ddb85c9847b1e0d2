// Whether a chosen box that fills almost the whole raster stops at a dark
// band (the scanner bed or a holder) along its top or bottom edge while the
// image border beside it is bright: then the box holds the surround's edge,
// not the frame's.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

namespace kestrine {

// True (withdraw the acceptance) for a box at least 80 % as wide and 84 % as
// high as the raster (and 40 pixels high), when the border level e (median of
// 64 samples of the columns 1 and W - 2) is at least 0.4 and, on more than 19
// of 32 columns across the raster, the line just inside the top (or else the
// bottom) edge reads within 0.04 of e while the line just outside it reads
// below e - 0.09. The edge lines are read through a nearest view at the
// box's angle.
bool reject_dark_surround(const LumaRaster& raster, const FrameCandidate& box);

}  // namespace kestrine
