// Keeps the top and bottom edges of an "inside_image" crop clear of the
// perforation rows seen beside a nearly square chosen box: only when rows
// are found on both sides, the top moves down to the upper row's clearance
// and the bottom up to the lower one's. The left and right edges never move
// here. The edges may cross when the rows leave no room; the caller decides
// what such a box becomes.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

namespace kestrine {

CropBox clamp_to_perforation_rows(const CropBox& box, const FrameCandidate& chosen,
                                  const LumaRaster& raster);

}  // namespace kestrine
