// The side numbering of the close 35 mm fit, 0 left, 1 top, 2 right, 3 bottom,
// and the sign of each side: a traced edge's depth-per-position slope times
// its side's sign is the rotation of the whole frame, the same on all four
// sides (a frame turned so that its left edge runs inward down the image has
// its top edge running outward to the right, and so on).
#pragma once

#include <array>

namespace kestrine {

inline constexpr std::array<int, 4> kSideSigns{1, -1, -1, 1};

// The side facing the given one across the frame.
constexpr unsigned opposite_side(unsigned side) { return (side + 2) % 4; }

}  // namespace kestrine
