// How bright the film is beside a frame: samples down one column over the
// frame's rows, read in the raster turned by the frame's angle.
#pragma once

#include "detect/io/rotated_view.hpp"

#include <array>
#include <cstdint>

namespace kestrine {

// The 31 nearest samples at column `column` and the rows
// top + floor(k (bottom - top) / 32), k = 1 .. 31: the span without its ends.
// bottom must not lie above top.
std::array<double, 31> sample_column_span(const RotatedView& view, std::uint64_t column,
                                          std::uint64_t top, std::uint64_t bottom);

}  // namespace kestrine
