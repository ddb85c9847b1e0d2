// Rasters painted rectangle by rectangle and boxes, for the acceptance tests
// of a chosen frame.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <vector>

namespace kestrine::testing {

inline LumaRaster flat_raster(std::uint64_t w, std::uint64_t h, double v) {
    return {std::vector<double>(w * h, v), w, h};
}

// Paints columns x0 .. x1 - 1 of rows y0 .. y1 - 1 (clipped to the raster).
inline void paint(LumaRaster& r, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                  std::uint64_t y1, double v) {
    for (std::uint64_t y = y0; y < y1 && y < r.height; ++y) {
        for (std::uint64_t x = x0; x < x1 && x < r.width; ++x) r.samples[x + r.width * y] = v;
    }
}

inline void put(LumaRaster& r, std::uint64_t x, std::uint64_t y, double v) {
    r.samples[x + r.width * y] = v;
}

inline FrameCandidate accepted_box(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                                   std::uint64_t bottom, double angle = 0.0) {
    FrameCandidate c;
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.angle = angle;
    c.confidence = 0.9;
    c.state = kStateAccepted;
    return c;
}

}  // namespace kestrine::testing
