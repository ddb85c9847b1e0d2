// The two ways the close 35 mm fit lays its 72 profiles on each image side.
// With a perforation prior the frame edges lie well inside the film, so the
// profiles keep to the middle half of each side and start a tenth of the way
// in; without one they spread over most of the side and start at the border.
#pragma once

#include "detect/close/side_profiles.hpp"
#include "luma_raster.hpp"

#include <array>
#include <cstdint>

namespace kestrine {

enum class ProfileLayout {
    // Positions floor((36 + k) L / 144), start A / 10, depth 0.245 A.
    prior,
    // Positions floor((9 + k) L / 90), start 4, depth 0.115 A.
    wide,
};

// The four sides' profile sets in the given layout, each sample averaged
// over 2 half_width + 1 lines (0: single lines). Depths are rounded half away
// from zero. The raster must be large enough for the layout (the close fit's
// size gate guarantees it).
std::array<SideProfiles, 4> sample_side_profiles(const LumaRaster& raster, ProfileLayout layout,
                                                 std::uint64_t half_width);

}  // namespace kestrine
