// Small painted scans for the mask cleanup tests.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "test_support/frame_fixtures.hpp"

#include <cstdint>

namespace kestrine::testing {

// A raster whose pixel (x, y) is paint(x, y), coordinates as signed values.
template <class Paint>
LumaRaster painted_raster(std::uint64_t width, std::uint64_t height, Paint paint) {
    return test_support::drawn_raster(width, height, paint);
}

inline FrameCandidate chosen_box(const CropBox& b, double angle = 0.0) {
    return test_support::frame_box(b.left, b.top, b.right, b.bottom, angle);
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
