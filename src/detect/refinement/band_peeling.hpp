// Peels thin bands of mask that the insets left inside an "inside_image"
// crop. Edge by edge (left, right, top, bottom) it tests the band just
// inside the edge against the mask outside it and the picture inside, and
// moves the edge inward step by step while the band looks like mask, up to a
// cap that maskSafety chooses ("minimal" never peels). Called for every
// target; it peels only for "inside_image" without insetMode "auto", but
// always reports the setting and the caps.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "manifest.hpp"
#include "refined_frame.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrine {

// Band width, step and cap of one axis, in pixels, from the chosen box's
// width (left and right edges) or height (top and bottom edges); look is how
// far inside the edge the reference strip lies.
struct PeelSizes {
    std::uint64_t band = 0;
    std::uint64_t step = 0;
    std::uint64_t cap = 0;
    std::uint64_t look = 0;

    bool operator==(const PeelSizes&) const = default;
};

struct PeelAxes {
    PeelSizes x;
    PeelSizes y;
};

PeelAxes peel_sizes(const FrameCandidate& chosen, const std::string& mask_safety);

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
