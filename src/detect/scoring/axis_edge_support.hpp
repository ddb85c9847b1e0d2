// The step support of one edge of an axis-aligned box, read straight from
// the raster: the same measurement as edge_step_support at angle 0, one edge
// at a time, so that a scorer can stop at the first edge without a step and
// can answer the same edge through a cache of its line instead.
#pragma once

#include "luma_raster.hpp"

#include <array>
#include <cstdint>

namespace kestrine {

// One edge of a box: the line it lies on and the span along that line.
struct AxisEdge {
    std::uint64_t position = 0;  // the column of a vertical edge, the row of a horizontal one
    std::uint64_t start = 0;     // the span along the line is [start, end)
    std::uint64_t end = 0;
    bool vertical = true;
    std::int64_t sign = 1;  // +1 when the outside lies at lower coordinates (left, top)
};

// The four edges of the box in the order of the edge supports: left, right,
// top, bottom.
inline std::array<AxisEdge, 4> box_edges(std::uint64_t left, std::uint64_t top,
                                         std::uint64_t right, std::uint64_t bottom) {
    return {{
        {left, top, bottom, true, +1},
        {right, top, bottom, true, -1},
        {top, left, right, false, +1},
        {bottom, left, right, false, -1},
    }};
}

// The size of the raster across the edge (W for a vertical edge) and along
// it.
inline std::uint64_t across_size(const LumaRaster& raster, const AxisEdge& e) {
    return e.vertical ? raster.width : raster.height;
}
inline std::uint64_t along_size(const LumaRaster& raster, const AxisEdge& e) {
    return e.vertical ? raster.height : raster.width;
}

// The support of the edge, bit for bit the entry of edge_step_support(
// raster, box, 0.0) for that edge: 0 when the line lies within one pixel of
// the raster's border. The positions sampled along the edge must lie inside
// the raster (checked once per edge; a broken caller otherwise: internal
// fault).
double axis_edge_support(const LumaRaster& raster, const AxisEdge& edge);

}  // namespace kestrine
