// The last step of the refinement: compares the crop's aspect ratio with the
// one the film format expects and, for "inside_image" with aspectLock on,
// may square a nearly square crop, give back part of a peeled edge or trim
// the long side. Always returns the record that says what was decided; the
// repaired box only when edges moved.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "manifest.hpp"
#include "refined_frame.hpp"

#include <cstdint>
#include <optional>

namespace kestrine {

struct AspectRepairOutcome {
    AspectRepair record;
    std::optional<CropBox> repaired;
};

// `current` is the crop's pixel box and `before_ratio` its width over height;
// `pre_peel` the box before the band peeling, `peeled` what the peeling took
// off each edge; `holder_side` the side a holder edge placed during the
// automatic cleanup (kHolderSideNone when it did not run).
AspectRepairOutcome repair_aspect(const FrameCandidate& chosen, const CropBox& current,
                                  double before_ratio, const CropBox& pre_peel,
                                  const EdgePixels& peeled, std::uint8_t holder_side,
                                  const LumaRaster& raster_in_use,
                                  const LumaRaster& working_raster,
                                  const DetectSettings& settings);

}  // namespace kestrine
