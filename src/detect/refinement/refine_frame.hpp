// Turns the chosen frame into the reported crop. The chosen box moves
// outward for the targets that keep film border in the crop and inward for
// "inside_image", where the mask cleanup, the perforation clamp, the band
// peeling and the aspect repair may move it further. Never fails: every
// pixel conversion saturates, and a box whose insets leave no pixel on an
// axis keeps one pixel there, so the crop always has left < right and
// top < bottom.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "manifest.hpp"
#include "refined_frame.hpp"

#include "detect/holder_edge_line.hpp"

#include <cstdint>

namespace kestrine {

// Per-edge inward moves found by the automatic mask cleanup.
struct CleanupInsets {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    std::uint8_t holder_side = kHolderSideNone;  // which side a holder edge placed
};

// Inset in pixels for the left and right edges (x) and the top and bottom
// edges (y); a negative inset moves the edges outward.
struct AxisInsets {
    double x = 0.0;
    double y = 0.0;
};

// Inward move of each edge in pixels; negative moves outward.
struct EdgeInsets {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// The inset that the settings ask for, from the chosen box's size.
AxisInsets base_insets(const FrameCandidate& chosen, const DetectSettings& settings);

// The chosen box moved by the insets, each edge rounded half away from zero,
// saturated at 0 and capped at the raster's width or height. An axis left
// without a pixel keeps the one pixel at the centre of the chosen box on
// that axis (inside the raster). Width and height must be at least 1.
CropBox apply_insets(const FrameCandidate& chosen, const EdgeInsets& insets,
                     std::uint64_t width, std::uint64_t height);

// The box as fractions of the raster's width and height, with the chosen
// frame's angle. A box that reaches past the raster or has no pixel on an
// axis is first treated as apply_insets treats its result.
NormalizedCrop crop_fractions(const CropBox& box, const FrameCandidate& chosen,
                              std::uint64_t width, std::uint64_t height);

RefinedFrame refine_frame(const FrameCandidate& chosen, const LumaRaster& raster,
                          const DetectSettings& settings);

}  // namespace kestrine
