// Small painted rasters and boxes for the boundary tests.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine::testing {

inline LumaRaster filled_raster(std::uint64_t w, std::uint64_t h, double v) {
    LumaRaster r;
    r.width = w;
    r.height = h;
    r.samples.assign(w * h, v);
    return r;
}

// Paints the pixels [x0, x1) x [y0, y1) with v.
inline void paint(LumaRaster& r, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                  std::uint64_t y1, double v) {
    for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) r.samples[x + r.width * y] = v;
    }
}

inline FrameCandidate box(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                          std::uint64_t bottom, double angle = 0.0) {
    FrameCandidate c;
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.angle = angle;
    c.confidence = 0.5;
    c.state = kStateAccepted;
    return c;
}

}  // namespace kestrine::testing
