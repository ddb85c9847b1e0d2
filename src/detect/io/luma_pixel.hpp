// Checked pixel access to a LumaRaster: element x + W * y. Fault reports name
// the line of the index check; it stays on line 10 of this file.
#pragma once
#include "detect/io/raster_checks.hpp"
#include "luma_raster.hpp"
#include <cstdint>
namespace kestrine {
inline double luma_pixel(const LumaRaster& r, std::uint64_t x, std::uint64_t y) {
    const std::uint64_t index = x + r.width * y;  // wraps, like every flat index
    if (index >= r.samples.size()) [[unlikely]] pixel_index_fault(index, r.samples.size());
    return r.samples[index];
}
}  // namespace kestrine
