// Small rasters with one lighter or darker box, for the component score
// tests.
#pragma once

#include "luma_raster.hpp"
#include "test_support/frame_fixtures.hpp"

#include <cstdint>

namespace kestrine::testing {

using test_support::flat_raster;

inline void set_pixel(LumaRaster& r, std::uint64_t x, std::uint64_t y, double v) {
    test_support::put_pixel(r, x, y, v);
}

// Fills the pixels [left, right) x [top, bottom) that lie in the raster
// with `value`.
inline void fill_box(LumaRaster& r, std::uint64_t left, std::uint64_t top, std::uint64_t right,
                     std::uint64_t bottom, double value) {
    test_support::paint_rect(r, left, top, right, bottom, value);
}

// `outside` everywhere except the box [left, right) x [top, bottom), which
// holds `inside`; a box's left and top lines are its first inside pixels,
// its right and bottom lines the first outside ones.
inline LumaRaster box_raster(std::uint64_t w, std::uint64_t h, double outside, double inside,
                             std::uint64_t left, std::uint64_t top, std::uint64_t right,
                             std::uint64_t bottom) {
    LumaRaster r = flat_raster(w, h, outside);
    fill_box(r, left, top, right, bottom, inside);
    return r;
}

// The raster turned by 180 degrees about its centre: what a view at 180
// degrees of the result shows is the original.
inline LumaRaster half_turn(const LumaRaster& r) {
    LumaRaster out = r;
    for (std::uint64_t y = 0; y < r.height; ++y) {
        for (std::uint64_t x = 0; x < r.width; ++x) {
            out.samples[(r.width - 1 - x) + r.width * (r.height - 1 - y)] =
                r.samples[x + r.width * y];
        }
    }
    return out;
}

}  // namespace kestrine::testing
