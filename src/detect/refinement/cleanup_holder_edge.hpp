// The last step of the automatic mask cleanup: a straight film-holder edge
// running down the whole scan right at the left (or else the right) edge of
// a nearly square box places that edge exactly, as long as the holder edge
// runs parallel to the box and the cleanup had not already found a wider
// mask there.
#pragma once

#include "detect/refinement/cleanup_box.hpp"
#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

// Sets the left or right inset to the holder edge's inset when one is used,
// and returns the side it set (0 left, 1 right) or 2 when none was used. The
// right side is looked at only when the left side shows no holder edge at
// all.
std::uint8_t place_holder_edge(const LumaRaster& raster, const CleanupBox& box,
                               EdgeInsetArray& insets);

}  // namespace kestrine
