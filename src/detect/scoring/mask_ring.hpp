// Does a mask or holder edge sit just inside the box instead of the frame's
// own edge? Such a box ends at the mask's boundary, so a thin band just
// inside one of its edges is flat (it shows the mask, not the picture), and
// either brighter than the picture further in, or very dark in front of a
// brighter inside. The test looks at three lines parallel to each edge, at
// depths 3, max(5, a tenth of the box) and max(5, a fifth of the box), at up
// to 61 positions along the edge away from its ends, and answers for the
// first edge that shows either pattern.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

struct MaskRing {
    bool found = false;
    // Found brighter: how much brighter the flat band is than the line a
    // tenth in; found dark: -0.08. Without a ring it means nothing.
    double value = 0.0;
};

// Reads through a nearest view of `raster` at `angle` degrees (directly at
// 0). With `dark` set, a flat band darker than `level` - 0.06 (the film
// base, when it is known) is not taken for a bright mask: unexposed film
// next to the picture is no ring.
MaskRing mask_ring_test(const LumaRaster& raster, std::uint64_t left, std::uint64_t top,
                        std::uint64_t right, std::uint64_t bottom, bool dark, double angle,
                        double level);

}  // namespace kestrine
