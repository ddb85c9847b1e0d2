// The edge decisions of the automatic mask cleanup: how far each edge of the
// chosen box moves in, from the statistics of its 64 profiles. Dark film
// outside an edge with a clear rise into the picture moves the edge past the
// rise; a bright band that falls off again a little inside moves it past the
// fall, when enough profiles agree on where that is; flat bright plateaus
// outside a nearly square box's side mean the edge already sits on the
// picture, and only then may an inset shrink. For a landscape box a little
// taller than 3:2 the top and bottom also look for the row where a holder's
// bright band ends.
#pragma once

#include "detect/io/rotated_view.hpp"
#include "detect/refinement/cleanup_box.hpp"
#include "detect/refinement/edge_profile_stats.hpp"

#include <cstdint>

namespace kestrine {

// The rows that the holder band search walks, and whether the box's shape
// rules the search out. Computed once per box.
struct HolderBandRange {
    // Band rows d = from .. to (inclusive), counted inward from the edge.
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    // Half the distance between the outer and the inner row of a pair.
    std::uint64_t half_gap = 1;
    // Set unless the box is a landscape box a little taller than 3:2 that
    // fills 62 % to 86 % of the raster height.
    bool shape_flag = true;
};

HolderBandRange holder_band_range(const CleanupBox& box);

// The inset that puts the top or bottom edge past the strongest
// bright-to-dark row step inside it, or 0 when no step is strong enough.
std::uint64_t holder_band_row(const RotatedView& view, const CleanupBox& box,
                              const HolderBandRange& range, unsigned edge);

// The new inset of one edge (0 left, 1 top, 2 right, 3 bottom) from its
// statistics and its current inset; never smaller than the current one,
// except where flat bright plateaus show that the edge sits on the picture.
// The view and the range serve the holder band search of the top and bottom
// edges.
std::uint64_t decide_edge_inset(unsigned edge, EdgeProfileStats stats, const CleanupBox& box,
                                std::uint64_t current, const RotatedView& view,
                                const HolderBandRange& range);

// After the four decisions: insets below 3 are raised by L - 2, so that
// large boxes (L = 3) keep at least one pixel more of margin.
void adjust_small_insets(EdgeInsetArray& insets, std::uint64_t small_limit);

}  // namespace kestrine
