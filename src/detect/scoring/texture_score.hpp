// How much the brightness varies inside a box, away from its edges: a frame
// holds a picture, while an empty holder opening, a blank rebate or a
// uniform mask area is flat. The samples (at most 71 x 71) are spread evenly
// over the box inset by 8 % on each side; their standard deviation, over
// 0.18 and clamped to [0, 1], is the score.
#pragma once

#include "luma_raster.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrine {

// Enough room for the largest sample grid.
inline constexpr std::size_t kTextureScratchSize = 5041;

// Reads `raster` directly at the box coordinates: the caller passes the
// raster in which the box lies. `scratch` (at least kTextureScratchSize
// reals) holds the samples, so the measurement allocates nothing. 0 for
// fewer than two samples. A sample outside the raster, or a smaller
// scratch buffer, is a broken caller (internal fault).
double texture_score(const LumaRaster& raster, std::uint64_t left, std::uint64_t top,
                     std::uint64_t right, std::uint64_t bottom, std::span<double> scratch);

}  // namespace kestrine
