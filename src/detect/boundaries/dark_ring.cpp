#include "detect/boundaries/dark_ring.hpp"

#include "detect/io/rotated_view.hpp"
#include "detect/io/view_samplers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kestrine {

namespace {

constexpr double kBright = 0.75;
constexpr double kDark = 0.13;
// How much brighter the picture behind the dark line must be.
constexpr double kBrighterBehind = 0.07;

struct RingEdge {
    std::uint64_t position = 0;
    std::int64_t direction = 1;  // into the box
    bool vertical = true;
    std::int64_t along_from = 0;
    std::int64_t length = 0;
    std::int64_t extent = 0;  // the box's size across the edge
};

// Box coordinates far beyond any raster only have to stay ordered; capping
// them keeps every sum below in range.
std::int64_t coord(std::uint64_t v) {
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    return static_cast<std::int64_t>(std::min(v, cap));
}

bool edge_has_ring(const RotatedView& view, const RingEdge& e) {
    if (e.extent < 40) return false;
    const std::int64_t cut = e.length / 10;
    const std::int64_t lo = e.along_from + cut;
    const std::int64_t hi = e.along_from + e.length - cut;
    const std::int64_t step = std::max<std::int64_t>(1, e.length / 40);
    const std::int64_t n = (std::max<std::int64_t>(0, hi - lo) + step - 1) / step;
    if (n < 12) return false;

    const EdgeOffsetSample s = edge_offset_sample(view, e.position, e.direction, e.vertical);
    auto at = [&](std::int64_t d, std::int64_t i) {
        return s(d, static_cast<std::uint64_t>(lo + i * step));
    };

    // Nine tenths or more of the positions: the counts are compared in
    // integers so that the share is exact.
    const std::int64_t band_depth = e.extent / 25;
    std::int64_t bright = 0;
    for (std::int64_t i = 0; i < n; ++i) bright += at(band_depth, i) > kBright ? 1 : 0;
    if (10 * bright < 9 * n) return false;

    const std::int64_t g = std::max<std::int64_t>(2, e.extent / 50);
    const std::int64_t first = e.extent / 20;
    const std::int64_t end = std::max(e.extent / 7, first);
    for (std::int64_t d = first; d < end; ++d) {
        std::int64_t c1 = 0;
        std::int64_t c2 = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double v = at(d, i);
            if (!(v < kDark && at(d - g, i) > kBright)) continue;
            ++c1;
            c2 += at(d + g, i) > v + kBrighterBehind ? 1 : 0;
        }
        if (10 * c1 >= 9 * n && 2 * c2 >= n) return true;
    }
    return false;
}

}  // namespace

bool has_dark_ring(const LumaRaster& raster, const FrameCandidate& box) {
    const RotatedView view(raster, box.angle);
    const std::int64_t l = coord(box.left), t = coord(box.top), r = coord(box.right),
                       b = coord(box.bottom);
    const std::array<RingEdge, 4> edges = {{
        {box.left, 1, true, t, b - t, r - l},
        {box.right, -1, true, t, b - t, r - l},
        {box.top, 1, false, l, r - l, b - t},
        {box.bottom, -1, false, l, r - l, b - t},
    }};
    for (const RingEdge& e : edges) {
        if (edge_has_ring(view, e)) return true;
    }
    return false;
}

}  // namespace kestrine
