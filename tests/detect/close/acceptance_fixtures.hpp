// Rasters painted rectangle by rectangle and boxes, for the acceptance tests
// of a chosen frame.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "test_support/frame_fixtures.hpp"

#include <cstdint>

namespace kestrine::testing {

using test_support::flat_raster;

// Paints columns x0 .. x1 - 1 of rows y0 .. y1 - 1 (clipped to the raster).
inline void paint(LumaRaster& r, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                  std::uint64_t y1, double v) {
    test_support::paint_rect(r, x0, y0, x1, y1, v);
}

inline void put(LumaRaster& r, std::uint64_t x, std::uint64_t y, double v) {
    test_support::put_pixel(r, x, y, v);
}

// A chosen frame the acceptance checks start from: accepted, confidently.
inline FrameCandidate accepted_box(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                                   std::uint64_t bottom, double angle = 0.0) {
    return test_support::frame_box(left, top, right, bottom, angle, 0.9, kStateAccepted);
}

}  // namespace kestrine::testing
