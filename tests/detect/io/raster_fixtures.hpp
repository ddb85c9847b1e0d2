// Small rasters for the view and sampler tests.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine::testing {

// Every pixel holds its own position, x + 100 * y, so a read names the pixel
// it came from.
inline LumaRaster coded_raster(std::uint64_t w, std::uint64_t h) {
    LumaRaster r;
    r.width = w;
    r.height = h;
    r.samples.resize(w * h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) r.samples[x + w * y] = double(x + 100 * y);
    }
    return r;
}

inline double code(std::uint64_t x, std::uint64_t y) { return double(x + 100 * y); }

}  // namespace kestrine::testing
