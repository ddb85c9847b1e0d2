// Small painted scans for the mask cleanup tests.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine::testing {

// A raster whose pixel (x, y) is paint(x, y), coordinates as signed values.
template <class Paint>
LumaRaster painted_raster(std::uint64_t width, std::uint64_t height, Paint paint) {
    LumaRaster r;
    r.width = width;
    r.height = height;
    r.samples.resize(width * height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            r.samples[x + width * y] =
                paint(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
        }
    }
    return r;
}

inline FrameCandidate chosen_box(const CropBox& b, double angle = 0.0) {
    FrameCandidate c;
    c.left = b.left;
    c.top = b.top;
    c.right = b.right;
    c.bottom = b.bottom;
    c.angle = angle;
    c.state = kStateAccepted;
    return c;
}

// Mask depth inside each edge of a box, in pixels.
struct MaskDepths {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

// Dark film outside the box and in a mask band of the given depth inside
// each edge; the picture inside is bright and flat.
inline LumaRaster masked_box_scene(std::uint64_t width, std::uint64_t height, const CropBox& b,
                                   const MaskDepths& d, double dark = 0.05,
                                   double bright = 0.7) {
    const auto l = static_cast<std::int64_t>(b.left);
    const auto t = static_cast<std::int64_t>(b.top);
    const auto r = static_cast<std::int64_t>(b.right);
    const auto bo = static_cast<std::int64_t>(b.bottom);
    return painted_raster(width, height, [&](std::int64_t x, std::int64_t y) {
        const bool picture = x >= l + d.left && x < r - d.right && y >= t + d.top &&
                             y < bo - d.bottom;
        return picture ? bright : dark;
    });
}

}  // namespace kestrine::testing
