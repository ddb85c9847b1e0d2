// The corner probes of the automatic mask cleanup: the first guess of how far
// the scan's mask reaches into the chosen box. At each corner the probe
// compares the view just outside and just inside the corner; when they look
// alike (the mask runs on across the box edge), it follows the diagonal
// inward and takes the depth of the strongest step as the corner's inset.
// Edges take the larger value of their two corners, but only when at least
// three corners were measured: one or two clear corners are more likely a
// detail of the picture than a mask.
#pragma once

#include "detect/io/rotated_view.hpp"
#include "detect/refinement/cleanup_box.hpp"
#include "detect/refinement/crop_box.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace kestrine {

// A corner of the box with the directions that point into the box. The
// coordinates are the box's edge values as they are, so the right and bottom
// corners lie on the exclusive edges.
struct CornerPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t dx = 1;
    std::int32_t dy = 1;
};

// The corners in probing order: left-top, right-top, right-bottom,
// left-bottom.
std::array<CornerPoint, 4> box_corners(const CropBox& box);

// sum plus the view sample at (x + (k + 1) dx, y + (k - 1) dy); coordinates
// in wrapping 32-bit arithmetic, a non-positive one read as 0.
double add_view_sample(const RotatedView& view, const CornerPoint& corner, std::int32_t k,
                       double sum);

// How deep the diagonal profile reaches: 3 % of the shorter box side, but 4
// below 5 pixels.
std::int32_t corner_band(std::uint64_t m);

// The corner's inset (the depth of the strongest step plus one), or nothing
// when the corner is not measured.
std::optional<std::uint64_t> probe_corner(const RotatedView& view, const CornerPoint& corner,
                                          std::int32_t band);

// Insets left, top, right, bottom from the four corners; 2 everywhere unless
// at least three corners were measured.
EdgeInsetArray probe_corners(const RotatedView& view, const CropBox& box);

}  // namespace kestrine
