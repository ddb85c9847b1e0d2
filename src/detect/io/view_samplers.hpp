// The small samplers through which the detectors read a nearest RotatedView
// (and, for crop_samples, the raster itself). Each is built once by its caller
// with the fixed inputs and called in the inner loop with the varying ones; it
// holds the view by reference and must not outlive it. Coordinates are formed
// in wrapping (or, for side_sample, saturating) integer arithmetic; the view
// clamps whatever comes out, so none of them can read outside the raster.
#pragma once

#include "detect/io/rotated_view.hpp"
#include "luma_raster.hpp"
#include "numeric.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrine {

namespace detail {

// A view point whose across-coordinate c and along-coordinate p are laid out
// for a vertical edge (x = c, y = p) or a horizontal one (x = p, y = c).
inline double sample_across(const RotatedView& view, bool vertical, std::uint64_t c,
                            std::uint64_t p) {
    return vertical ? view.sample(c, p) : view.sample(p, c);
}

[[noreturn]] void band_number_fault(std::size_t i);
[[noreturn]] void side_number_fault(unsigned side);

inline std::uint64_t magnitude(std::int64_t m) {
    return m < 0 ? 0 - static_cast<std::uint64_t>(m) : static_cast<std::uint64_t>(m);
}



// a + m and a - m, saturating at 0 and at the largest unsigned value.
inline std::uint64_t add_signed_saturating(std::uint64_t a, std::int64_t m) {
    return m < 0 ? sub_sat(a, magnitude(m)) : add_sat(a, magnitude(m));
}

inline std::uint64_t sub_signed_saturating(std::uint64_t a, std::int64_t m) {
    return m < 0 ? add_sat(a, magnitude(m)) : sub_sat(a, magnitude(m));
}

// e + k * s in wrapping 64-bit arithmetic (s is +1 or -1).
inline std::uint64_t edge_offset(std::uint64_t e, std::int64_t s, std::int64_t k) {
    return e + static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(s);
}

}  // namespace detail

// Samples at offset k across one edge at a fixed position p along it.
struct EdgeSample {
    const RotatedView& view;
    std::uint64_t e;
    std::int64_t s;
    bool vertical;
    std::uint64_t p;

    double operator()(std::int64_t k) const {
        return detail::sample_across(view, vertical, detail::edge_offset(e, s, k), p);
    }
};

inline EdgeSample edge_sample(const RotatedView& view, std::uint64_t e, std::int64_t s,
                              bool vertical, std::uint64_t p) {
    return {view, e, s, vertical, p};
}

// Samples at offset k across one edge and position p along it.
struct EdgeOffsetSample {
    const RotatedView& view;
    std::uint64_t e;
    std::int64_t s;
    bool vertical;

    double operator()(std::int64_t k, std::uint64_t p) const {
        return detail::sample_across(view, vertical, detail::edge_offset(e, s, k), p);
    }
};

inline EdgeOffsetSample edge_offset_sample(const RotatedView& view, std::uint64_t e,
                                           std::int64_t s, bool vertical) {
    return {view, e, s, vertical};
}

// Samples on one of three fixed lines parallel to an edge.
struct BandSample {
    const RotatedView& view;
    std::array<std::uint64_t, 3> bands;
    bool vertical;

    // i is 0, 1 or 2; any other band number is a broken caller.
    double operator()(std::size_t i, std::uint64_t p) const {
        if (i >= bands.size()) [[unlikely]] detail::band_number_fault(i);
        return detail::sample_across(view, vertical, bands[i], p);
    }
};

inline BandSample band_sample(const RotatedView& view, std::uint64_t b0, std::uint64_t b1,
                              std::uint64_t b2, bool vertical) {
    return {view, {b0, b1, b2}, vertical};
}

// Samples along a scan line t = t0 + k * d (32-bit, wrapping), floored at 0;
// a column scan reads (p, t), a row scan (t, p).
struct ScanSample {
    const RotatedView& view;
    std::int32_t t0;
    std::int32_t d;
    bool column;
    std::uint64_t p;

    double operator()(std::uint32_t k) const {
        const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(t0) +
                                                 k * static_cast<std::uint32_t>(d));
        const std::uint64_t c = t > 0 ? static_cast<std::uint64_t>(t) : 0;
        return column ? view.sample(p, c) : view.sample(c, p);
    }
};

inline ScanSample scan_sample(const RotatedView& view, std::int32_t t0, std::int32_t d,
                              bool column, std::uint64_t p) {
    return {view, t0, d, column, p};
}

// Samples at depth m inside one side of a box (0 left, 1 top, 2 right,
// 3 bottom; right and bottom are exclusive edges). Depth 0 is the outermost
// line inside the box, positive depths go inwards and negative ones outwards;
// coordinates saturate at 0 and at the largest unsigned value instead of
// wrapping, so looking past the raster's edge reads the border.
struct SideSample {
    const RotatedView& view;
    std::uint64_t left;
    std::uint64_t top;
    std::uint64_t right;
    std::uint64_t bottom;

    // side must be 0 to 3; any other side is a broken caller.
    double operator()(unsigned side, std::uint64_t p, std::int64_t m) const {
        switch (side) {
            case 0: return view.sample(detail::add_signed_saturating(left, m), p);
            case 1: return view.sample(p, detail::add_signed_saturating(top, m));
            case 2: return view.sample(detail::sub_signed_saturating(last(right), m), p);
            case 3: return view.sample(p, detail::sub_signed_saturating(last(bottom), m));
            default: detail::side_number_fault(side);
        }
    }

private:
    // The last line inside an exclusive edge, saturating at 0.
    static std::uint64_t last(std::uint64_t edge) { return edge == 0 ? 0 : edge - 1; }
};

inline SideSample side_sample(const RotatedView& view, std::uint64_t left, std::uint64_t top,
                              std::uint64_t right, std::uint64_t bottom) {
    return {view, left, top, right, bottom};
}

// Sum of 128 vertical one-pixel steps |v(c, r_k) - v(c, r_k + 1)| with
// r_k = r0 + floor(k * h / 130), k = 1 to 128: the strength of a vertical
// line at column c over the span, sampled evenly from about 1/130 to 128/130.
struct LineStepSum {
    const RotatedView& view;
    std::uint64_t r0;
    std::uint64_t h;

    double operator()(std::uint64_t c) const;
};

inline LineStepSum line_step_sum(const RotatedView& view, std::uint64_t r0, std::uint64_t h) {
    return {view, r0, h};
}

// One maximal run of bright samples; start is counted from the span's first
// column.
struct BrightRun {
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    friend bool operator==(const BrightRun&, const BrightRun&) = default;
};

// The runs of samples >= 0.95 along the columns [x0, x1) of one row, left to
// right. Row r counts from the top, or with from_bottom from the bottom row
// (H - 1 - r, wrapping).
struct BrightMaskRow {
    const RotatedView& view;
    std::uint64_t x0;
    std::uint64_t x1;

    std::vector<BrightRun> operator()(bool from_bottom, std::uint64_t r) const;
};

inline BrightMaskRow bright_mask_row(const RotatedView& view, std::uint64_t x0,
                                     std::uint64_t x1) {
    return {view, x0, x1};
}

// The raster's own samples (no rotation) of the rectangle [x0, x1) x [y0, y1)
// clipped to the raster, every step-th row from the clipped top and every
// step-th column from the clipped left, in row-major order. Empty when
// x0 >= x1 or y0 >= y1 or when nothing remains after clipping. step must be
// at least 1.
std::vector<double> crop_samples(const LumaRaster& raster, std::int64_t x0, std::int64_t y0,
                                 std::int64_t x1, std::int64_t y1, std::uint64_t step);

}  // namespace kestrine
