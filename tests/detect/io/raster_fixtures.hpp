// Small rasters for the view and sampler tests.
#pragma once

#include "luma_raster.hpp"
#include "test_support/frame_fixtures.hpp"

#include <cstdint>

namespace kestrine::testing {

// Every pixel holds its own position, x + 100 * y, so a read names the pixel
// it came from.
inline double code(std::uint64_t x, std::uint64_t y) { return double(x + 100 * y); }

inline LumaRaster coded_raster(std::uint64_t w, std::uint64_t h) {
    return test_support::drawn_raster(w, h, [](std::int64_t x, std::int64_t y) {
        return code(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
    });
}

}  // namespace kestrine::testing
