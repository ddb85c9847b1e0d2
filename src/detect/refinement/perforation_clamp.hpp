// Keeps the top and bottom edges of an "inside_image" crop clear of the
// perforation rows seen beside a nearly square chosen box. The left and
// right edges never move here.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

namespace kestrine {

CropBox clamp_to_perforation_rows(const CropBox& box, const FrameCandidate& chosen,
                                  const LumaRaster& raster);

}  // namespace kestrine
