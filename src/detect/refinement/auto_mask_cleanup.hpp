// Automatic mask cleanup for target "inside_image" with insetMode "auto":
// measures how far the scan's mask reaches into the chosen box at each edge
// and returns one inset per edge, with the side of a holder edge if one set
// an inset.
#pragma once

#include "detect/refinement/refine_frame.hpp"

namespace kestrine {

CleanupInsets auto_cleanup_insets(const FrameCandidate& chosen, const LumaRaster& raster,
                                  const DetectSettings& settings);

}  // namespace kestrine
