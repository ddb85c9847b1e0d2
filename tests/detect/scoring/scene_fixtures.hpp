// Scan-like rasters for the candidate scoring tests: a bright holder around a
// darker frame that holds a textured picture, with grain everywhere, so that
// the ranked rectangles of one raster run from rejected to strong, and
// profiles of the whole picture are realistic.
#pragma once

#include "luma_raster.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrine::testing {

struct Scene {
    std::uint64_t width = 160;
    std::uint64_t height = 120;
    // The frame [left, right) x [top, bottom).
    std::uint64_t left = 20;
    std::uint64_t top = 15;
    std::uint64_t right = 140;
    std::uint64_t bottom = 105;
    double holder = 0.85;
    double grain = 0.02;  // amplitude of the pseudo-random grain
    // A flat band this many pixels wide just inside the frame's left edge, a
    // little darker than the holder: the edge of a mask.
    std::uint64_t mask_band = 0;
    std::uint64_t seed = 1;
};

inline LumaRaster scene_raster(const Scene& s) {
    LumaRaster r{SampleVector(s.width * s.height), s.width, s.height};
    std::uint64_t state = 0x9e3779b97f4a7c15u ^ s.seed;
    for (std::uint64_t y = 0; y < s.height; ++y) {
        for (std::uint64_t x = 0; x < s.width; ++x) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const double noise = static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
            const bool inside = x >= s.left && x < s.right && y >= s.top && y < s.bottom;
            double v = s.holder + s.grain * noise;
            if (inside && x < s.left + s.mask_band) {
                v = s.holder - 0.1;
            } else if (inside) {
                const double fx = static_cast<double>(x);
                const double fy = static_cast<double>(y);
                v = 0.35 + 0.2 * std::sin(fx * 0.13) * std::cos(fy * 0.07) + s.grain * noise;
            }
            r.samples[x + s.width * y] = v;
        }
    }
    return r;
}

}  // namespace kestrine::testing
