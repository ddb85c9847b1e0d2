// The chosen box as the automatic mask cleanup measures it: its size, the
// constants that scale every probe to it, and the four edges it walks in
// order (left, top, right, bottom), each with the line just inside it, its
// span and its inward direction. Computed once per cleanup; plain values.
#pragma once

#include "frame_candidate.hpp"

#include <array>
#include <cstdint>

namespace kestrine {

inline constexpr unsigned kEdgeLeft = 0;
inline constexpr unsigned kEdgeTop = 1;
inline constexpr unsigned kEdgeRight = 2;
inline constexpr unsigned kEdgeBottom = 3;

struct CleanupBox {
    // The chosen box (right and bottom exclusive) and its angle in degrees.
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    double angle = 0.0;
    // Width, height and the shorter of the two; a reversed box has size 0.
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    std::uint64_t m = 0;
    // The working raster's width and height.
    std::uint64_t raster_width = 0;
    std::uint64_t raster_height = 0;
    // Within 6 % of square: 100 |w - h| <= 6 m.
    bool near_square = false;
    // The small-inset limit: 2, or 3 for boxes whose shorter side exceeds 540.
    std::uint64_t small_limit = 2;
    // Offset of the outside sample, 1.5 % of m beyond the edge (<= 0).
    std::int64_t outside_offset = 0;
    // How deep a profile looks for its peak, and for the drop after it.
    std::uint64_t peak_depth = 1;
    std::uint64_t drop_depth = 0;
    // The box reaches within 1/80 of the raster height of its top or bottom.
    bool near_top = false;
    bool near_bottom = false;
};

CleanupBox cleanup_box(const FrameCandidate& chosen, std::uint64_t raster_width,
                       std::uint64_t raster_height);

// One edge of the box as the profiles cross it.
struct EdgeRecord {
    unsigned index = kEdgeLeft;
    // The first line inside the box (right - 1 and bottom - 1 for the
    // exclusive edges), in the 32-bit arithmetic of the scan sampler.
    std::int32_t position = 0;
    std::uint64_t span_start = 0;
    std::uint64_t span_length = 0;
    // +1 for left and top, -1 for right and bottom: the way into the box.
    std::int32_t direction = 1;
    // Top and bottom edges are crossed by columns, left and right by rows.
    bool horizontal = false;
};

// index 0 left, 1 top, 2 right, 3 bottom.
EdgeRecord edge_record(const CleanupBox& box, unsigned index);

// Per-edge insets in edge order: left, top, right, bottom.
using EdgeInsetArray = std::array<std::uint64_t, 4>;

}  // namespace kestrine
