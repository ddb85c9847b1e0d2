// The boundary verdict of one candidate box: the box and angle that the
// boundary fit settled on, whether they make a believable frame boundary,
// and the final box's edge supports. The supports also tell how far the
// evaluation got: they are measured only once the box has been rebuilt
// inside the raster with edges agreeing on the angle, so a caller that finds
// them absent knows the box was never scored at its final place.
#pragma once

#include "detect/scoring/edge_support.hpp"

#include <cstdint>
#include <optional>

namespace kestrine {

struct BoundaryCheck {
    // Left, right, top, bottom supports of the final box at the final angle.
    std::optional<EdgeSupports> supports;
    // The final box in the working raster turned by `angle` about its centre;
    // left < right and top < bottom whenever `valid` holds or the seed box
    // had them.
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    double angle = 0.0;  // degrees
    bool valid = false;

    bool operator==(const BoundaryCheck&) const = default;
};

}  // namespace kestrine
