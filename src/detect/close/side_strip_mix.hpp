// Whether a near-square chosen box is really a square window of a holder: the
// columns just outside it, or where a square of its height aligned with the
// opposite edge would end, hold both deep black (holder) and bright white
// (light through an empty part of the window) over its height.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

namespace kestrine {

// True (withdraw the acceptance) when the box is near square (0.9 <= w/h <=
// 1.4) and at least 78 % as high as the raster, and one of those columns,
// read straight from the raster (the box's angle is not used) at 37 rows from
// 5 % to 95 % of the box's height, has at least 8 samples below 0.11 and at
// least 6 above 0.8.
bool side_strip_mix_test(const LumaRaster& raster, const FrameCandidate& box);

}  // namespace kestrine
