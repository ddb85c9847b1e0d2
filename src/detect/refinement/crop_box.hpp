// The box that the refinement moves edge by edge: unsigned pixel edges in the
// working raster turned by the chosen frame's angle; right and bottom are
// exclusive, so width = right - left.
#pragma once

#include <cstdint>

namespace kestrine {

struct CropBox {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;

    bool operator==(const CropBox&) const = default;
};

}  // namespace kestrine
