// A second, inner edge just inside a fitted top or bottom edge: on many
// scans the frame edge is a soft bright-to-dark double step, and the crop
// must clear both.
#pragma once

#include "detect/close/side_profiles.hpp"

#include <cstdint>

namespace kestrine {

// Walks each profile a few samples (A / 135) inward from the inset, shifted
// by its position times the slope factor, while the outer samples stay near
// the level, and records where a clear step down follows. The deepest step
// depth t found in enough profiles moves the inset to inset + t; otherwise,
// and on sides shorter than 270 pixels across, the inset stays.
std::uint64_t find_inner_line(const SideProfiles& set, std::uint64_t inset, double slope_factor,
                              double level);

}  // namespace kestrine
