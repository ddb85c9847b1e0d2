// Automatic mask cleanup for target "inside_image" with insetMode "auto":
// measures how far the scan's mask (the holder, the unexposed film border,
// light leaking past the frame edge) reaches into the chosen box at each
// edge and returns one inset per edge, with the side of a holder edge if one
// set an inset. The corner probes give the first insets; boxes whose shorter
// side reaches 160 px then decide each edge from 64 profiles across it; the
// cleaned-edge probe (only with aspectLock off, for "6x6" and "auto") and a
// straight holder edge may still move the left and right edges.
#pragma once

#include "detect/refinement/refine_frame.hpp"

namespace kestrine {

CleanupInsets auto_cleanup_insets(const FrameCandidate& chosen, const LumaRaster& raster,
                                  const DetectSettings& settings);

}  // namespace kestrine
