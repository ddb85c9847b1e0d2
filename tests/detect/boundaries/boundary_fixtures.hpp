// Small painted rasters and boxes for the boundary tests.
#pragma once

#include "detect/boundaries/boundary_check.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "test_support/frame_fixtures.hpp"

#include <cstdint>
#include <optional>

namespace kestrine::testing {

inline LumaRaster filled_raster(std::uint64_t w, std::uint64_t h, double v) {
    return test_support::flat_raster(w, h, v);
}

// Paints the pixels [x0, x1) x [y0, y1) with v.
inline void paint(LumaRaster& r, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                  std::uint64_t y1, double v) {
    test_support::paint_rect(r, x0, y0, x1, y1, v);
}

// The boundary tests start from an accepted candidate of middling confidence.
inline FrameCandidate box(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                          std::uint64_t bottom, double angle = 0.0) {
    return test_support::frame_box(left, top, right, bottom, angle, 0.5, kStateAccepted);
}

// A boundary verdict with the given box, angle, validity and supports.
inline BoundaryCheck boundary_check(std::optional<EdgeSupports> supports, std::uint64_t left,
                                    std::uint64_t top, std::uint64_t right, std::uint64_t bottom,
                                    double angle, bool valid) {
    BoundaryCheck c;
    c.supports = supports;
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.angle = angle;
    c.valid = valid;
    return c;
}

}  // namespace kestrine::testing
