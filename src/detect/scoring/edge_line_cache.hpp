// The ranked rectangles of one search raster have their edges on a few dozen
// column and row lines, so the step supports of a thousand of them read the
// same pixels over and over. A line cache computes the clamped step across
// its line at most once per position along it (the line's step profile) and
// keeps the sums of that profile over the spans it was asked for in a small
// direct-mapped table, where a colliding span simply overwrites the slot.
// An edge's support through the cache is bit for bit the one read from the
// raster (axis_edge_support).
#pragma once

#include "detect/scoring/axis_edge_support.hpp"
#include "luma_raster.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrine {

inline constexpr std::size_t kSpanSlots = 128;

// A remembered span sum; all zero when unused, which is also the right
// answer for the empty span [0, 0) whose key is 0.
struct SpanSlot {
    std::uint32_t key = 0;
    std::uint32_t count = 0;
    double sum = 0.0;
};

// A profile position whose step has not been computed yet: no clamped step
// is ever above 1.
inline constexpr double kUnknownStep = 2.0;

struct LineCache {
    // The clamped step across the line at every position along it (H values
    // for a column line, W for a row line), positive where the side of lower
    // coordinates is brighter: the step as a left or top edge sees it. The
    // depth is fixed by the line's position (at most 4). Each position is
    // computed when a span first needs it and holds kUnknownStep until
    // then: the spans of a search's edges cover only part of a line, and
    // reading a whole column line costs a cache miss per row.
    std::vector<double> profile;
    // The raster sample at the line's position 0, the distance between
    // neighbouring positions, and the offsets of the four samples of a step
    // from the line's own: two before the line, two after it. Kept next to
    // the profile, so that a span sum reads them from the same cache lines.
    const double* origin = nullptr;
    std::ptrdiff_t along_stride = 0;
    std::array<std::ptrdiff_t, 4> taps{};
    std::array<SpanSlot, kSpanSlots> spans{};
};

// The cache of the column (vertical) or row line at `position`, with no
// step computed yet and empty span slots. The line must lie at least 2
// pixels from the raster's border (a broken caller otherwise: internal
// fault). Borrows the raster, which must outlive it.
LineCache make_line_cache(const LumaRaster& raster, bool vertical, std::uint64_t position);

// start << 16 | end: distinct for every span of positions below 2^16.
inline std::uint32_t span_key(std::uint32_t start, std::uint32_t end) {
    return start << 16 | end;
}

// The slot of a key: the top 7 bits of key x 2654435761 modulo 2^32.
inline std::size_t span_slot(std::uint32_t key) {
    return static_cast<std::uint32_t>(key * 2654435761u) >> 25;
}

struct SpanSum {
    std::uint32_t count = 0;  // the positions summed
    double sum = 0.0;         // the profile summed at them, in order
};

// The profile summed over the positions that an edge spanning [start, end)
// samples (edge_span), from the span's slot when it holds this span, else
// computed and written into the slot. start and end lie below 2^16, and the
// positions inside the profile (a broken caller otherwise: internal fault).
SpanSum line_span_sum(LineCache& line, std::uint64_t start, std::uint64_t end);

// The line caches of one raster: one optional cache per column line, then
// one per row line, each made on first use. A default-made table is empty
// (the caches are not enabled). Borrows the raster, which must outlive it.
class EdgeLineCaches {
public:
    EdgeLineCaches() = default;
    explicit EdgeLineCaches(const LumaRaster& raster);

    bool enabled() const { return raster_ != nullptr; }
    // Null when not enabled.
    const LumaRaster* raster() const { return raster_; }

    // The cache of the line, made on first use; the line must lie inside
    // the raster and at least 2 pixels from its border.
    LineCache& line(bool vertical, std::uint64_t position);
    // The cache of the line when it has been made, else null.
    const LineCache* find(bool vertical, std::uint64_t position) const;

private:
    std::size_t slot_of(bool vertical, std::uint64_t position) const;

    const LumaRaster* raster_ = nullptr;
    std::vector<std::unique_ptr<LineCache>> lines_;  // W columns, then H rows
};

// The support of the edge through the line caches (which must be enabled),
// bit for bit axis_edge_support of the caches' raster: 0 for a line within
// one pixel of the border, whose cache is then not made.
double cached_edge_support(EdgeLineCaches& caches, const AxisEdge& edge);

}  // namespace kestrine
