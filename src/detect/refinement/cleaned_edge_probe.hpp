// The cleaned-edge probe of the automatic mask cleanup: after the edge
// decisions, a bright band may still survive just inside the left or right
// edge of a nearly square box (a holder's rim that the box edge cut through).
// In 64 rows the probe looks, from a little outside the edge inward, for the
// last bright sample before a clear fall and counts how far inside the edge
// that fall lies.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

struct CleanedEdgeInsets {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
};

// Each inset is 0 (no band) or L + 1, L + 2 or L + 3 with L the small-inset
// limit of the box; the probe builds its own nearest view at the box angle.
CleanedEdgeInsets probe_cleaned_edges(const FrameCandidate& chosen, const LumaRaster& raster);

}  // namespace kestrine
