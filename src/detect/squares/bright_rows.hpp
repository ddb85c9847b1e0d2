// Bright rows at the ends of a strip. When a border line is missing or both
// sit right at the raster edge, rows of bright film (sprocket holes, clear
// film base) near the top and near the bottom show that the strip goes on
// past the frame there, so its gaps may still be paired.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

// At least 10 of the row's 64 samples at the columns floor((4 + k) W / 72),
// k = 0 .. 63, are at least 0.95.
bool is_bright_row(const LumaRaster& raster, std::uint64_t row);

// A bright row among the rows 0, 2, 4, ... and among the rows H - 1, H - 3,
// ..., each side trying floor(H / 24) rows, one more when H mod 24 >= 12.
bool bright_rows_at_both_ends(const LumaRaster& raster);

}  // namespace kestrine
