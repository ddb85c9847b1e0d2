// Per-edge values of a candidate box during the boundary fit. Every per-edge
// array of the boundary fit, the edge-line fit and the rebate search lists
// the edges left, right, top, bottom (not the box's own left, top, right,
// bottom order), so the two sides across the film pair up as 0/1 and 2/3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrine {

inline constexpr std::size_t kEdgeLeft = 0;
inline constexpr std::size_t kEdgeRight = 1;
inline constexpr std::size_t kEdgeTop = 2;
inline constexpr std::size_t kEdgeBottom = 3;

// Per edge: 0 for an ordinary edge; +1 or -1 for an edge that the rebate
// search moved onto the inner border of a film rebate brighter (+1) or
// darker (-1) than the picture.
using EdgePolarities = std::array<std::int8_t, 4>;

using EdgeFlags = std::array<bool, 4>;

}  // namespace kestrine
