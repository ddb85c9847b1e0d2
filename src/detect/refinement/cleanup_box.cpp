/*
 * Derives from a chosen box the sizes, limits and edge lines that the cleanup's probes share.
 * cleanup_box does the scaling once, mostly from the shorter side m, in integer arithmetic that
 * rounds down; edge_record then describes one edge of that box, so that the same profile code can
 * cross any of the four.
 */
#include "detect/refinement/cleanup_box.hpp"

#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <string>

namespace kestrine {

namespace {


std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The 32-bit line coordinate of a pixel edge, wrapping like the scan sampler.
std::int32_t line_coordinate(std::uint64_t v) {
    // Keeps the low 32 bits and reads them as signed, so a right or bottom of 0, less one, becomes
    // -1 rather than a huge coordinate.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

CleanupBox cleanup_box(const FrameCandidate& chosen, std::uint64_t raster_width,
                       std::uint64_t raster_height) {
    CleanupBox b;
    b.left = chosen.left;
    b.top = chosen.top;
    b.right = chosen.right;
    b.bottom = chosen.bottom;
    b.angle = chosen.angle;
    b.w = sub_sat(chosen.right, chosen.left);
    b.h = sub_sat(chosen.bottom, chosen.top);
    b.m = std::min(b.w, b.h);
    b.raster_width = raster_width;
    b.raster_height = raster_height;
    b.near_square = 100 * abs_diff(b.w, b.h) <= 6 * b.m;
    // The division rounds up, so the step lies just past 540: m = 540 gives 809 / 270 = 2 and a
    // limit of 2, m = 541 gives 810 / 270 = 3 and a limit of 3.
    b.small_limit = (b.m + 269) / 270 < 3 ? 2 : 3;
    // For m = 1000 the depth is 15: the outside sample lies 15 px beyond the edge, the peak search
    // is held to 6 and the drop search reaches 30. Below m = 67 the depth is 0, yet the peak
    // search keeps 1.
    const std::uint64_t depth = 3 * b.m / 200;
    b.outside_offset = -static_cast<std::int64_t>(depth);
    b.peak_depth = std::min<std::uint64_t>(6, std::max<std::uint64_t>(1, depth));
    b.drop_depth = 3 * b.m / 100;
    b.near_top = b.top <= raster_height / 80;
    b.near_bottom = sub_sat(raster_height, b.bottom) <= raster_height / 80;
    return b;
}

EdgeRecord edge_record(const CleanupBox& box, unsigned index) {
    EdgeRecord e;
    e.index = index;
    switch (index) {
        case kEdgeLeft:
            e.position = line_coordinate(box.left);
            e.span_start = box.top;
            e.span_length = box.h;
            e.direction = 1;
            e.horizontal = false;
            break;
        case kEdgeTop:
            e.position = line_coordinate(box.top);
            e.span_start = box.left;
            e.span_length = box.w;
            e.direction = 1;
            e.horizontal = true;
            break;
        case kEdgeRight:
            // The exclusive edges step back by one to land on the last line inside the box, and a
            // direction of -1 then leads further in.
            e.position = line_coordinate(box.right - 1);
            e.span_start = box.top;
            e.span_length = box.h;
            e.direction = -1;
            e.horizontal = false;
            break;
        case kEdgeBottom:
            e.position = line_coordinate(box.bottom - 1);
            e.span_start = box.left;
            e.span_length = box.w;
            e.direction = -1;
            e.horizontal = true;
            break;
        default:
            fault("mask cleanup edge " + std::to_string(index));
    }
    return e;
}

}  // namespace kestrine
