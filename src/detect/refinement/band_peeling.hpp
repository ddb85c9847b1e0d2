// Peels thin bands of mask that the insets left inside an "inside_image"
// crop, edge by edge, up to a cap that maskSafety chooses, and records what
// it removed. Called for every target; it peels only when the settings ask
// for it, but always reports the setting and the caps.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "manifest.hpp"
#include "refined_frame.hpp"

#include <optional>

namespace kestrine {

struct BandPeeling {
    CropBox box;
    // The raster turned by the box angle when the peeling had to read one;
    // the crop and the aspect repair then read it too. Empty: the working
    // raster is the one in use.
    std::optional<LumaRaster> turned_raster;
    MaskCleanup mask_cleanup;
};

BandPeeling peel_mask_bands(const CropBox& pre_peel, const FrameCandidate& chosen,
                            const LumaRaster& raster, const DetectSettings& settings);

}  // namespace kestrine
