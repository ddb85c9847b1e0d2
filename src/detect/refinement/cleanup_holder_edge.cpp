#include "detect/refinement/cleanup_holder_edge.hpp"

#include "detect/holder_edge_line.hpp"
#include "numeric.hpp"

#include <cmath>

namespace kestrine {

std::uint8_t place_holder_edge(const LumaRaster& raster, const CleanupBox& box,
                               EdgeInsetArray& insets) {
    const std::uint64_t diff = box.w > box.h ? box.w - box.h : box.h - box.w;
    if (!(25 * diff <= box.h && box.top >= 3 && box.bottom + 2 < raster.height)) {
        return kHolderSideNone;
    }
    HolderEdge edge = find_holder_edge(raster, box.left, box.right, kHolderSideLeft);
    if (edge.side == kHolderSideNone) {
        edge = find_holder_edge(raster, box.left, box.right, kHolderSideRight);
    }
    if (edge.side == kHolderSideNone) return kHolderSideNone;

    // The holder edge is measured in the unturned raster; it stands for the
    // box edge only when it leans exactly as the box does.
    const bool parallel = std::abs(edge.slope - std::tan(deg_to_rad(box.angle))) <= 0.0001;
    std::uint64_t& inset = edge.side == kHolderSideLeft ? insets[kEdgeLeft] : insets[kEdgeRight];
    if (!parallel || inset > box.small_limit) return kHolderSideNone;
    inset = edge.inset;
    return edge.side;
}

}  // namespace kestrine
