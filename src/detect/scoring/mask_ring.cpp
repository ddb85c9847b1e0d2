#include "detect/scoring/mask_ring.hpp"

#include "detect/io/rotated_view.hpp"
#include "detect/io/view_samplers.hpp"
#include "fault.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace kestrine {

namespace {

// Flat: the band's population variance stays at or below this (a standard
// deviation of 0.015).
constexpr double kFlatVariance = 2.25e-4;

// No edge yields more positions than this (61 at most, for spans just under
// 80 pixels).
constexpr std::int64_t kMaxPositions = 80;

struct Edge {
    std::uint64_t position;
    std::int64_t start;
    std::int64_t end;
    bool vertical;
    std::int64_t sign;    // +1 when the inside lies at higher coordinates
    std::int64_t extent;  // size of the box across the edge
};

// Positions along an edge: the ends skipped by an eighth of the span (2 for
// short spans), then at most about 40 positions.
struct Positions {
    std::int64_t first = 0;
    std::int64_t step = 1;
    std::int64_t count = 0;
};

Positions ring_positions(std::int64_t start, std::int64_t end) {
    const std::int64_t span = end - start;
    // For a negative span, truncation and flooring both fall below 3 (and
    // below 1 for the step).
    const std::int64_t eighth = span / 8;
    const std::int64_t skip = eighth < 3 ? 2 : eighth;
    Positions p;
    p.first = start + skip;
    const std::int64_t room = std::max<std::int64_t>((end - skip) - p.first, 0);
    p.step = std::max<std::int64_t>(1, span / 40);
    p.count = (room + p.step - 1) / p.step;
    return p;
}

// A band line at `depth` pixels inside the edge, in the wrapping arithmetic
// of the samplers (the view clamps what lies outside).
std::uint64_t band_line(const Edge& e, std::int64_t depth) {
    return detail::edge_offset(e.position, e.sign, depth);
}

double mean_over(const BandSample& bands, std::size_t band, const Positions& p) {
    double sum = 0.0;
    for (std::int64_t j = 0; j < p.count; ++j) {
        sum += bands(band, static_cast<std::uint64_t>(p.first + j * p.step));
    }
    return sum / static_cast<double>(p.count);
}

}  // namespace

MaskRing mask_ring_test(const LumaRaster& raster, std::uint64_t left, std::uint64_t top,
                        std::uint64_t right, std::uint64_t bottom, bool dark, double angle,
                        double level) {
    const RotatedView view(raster, angle);
    const double threshold = level - 0.06;
    const auto l = static_cast<std::int64_t>(left);
    const auto t = static_cast<std::int64_t>(top);
    const auto r = static_cast<std::int64_t>(right);
    const auto b = static_cast<std::int64_t>(bottom);
    const std::array<Edge, 4> edges = {{
        {left, t, b, true, +1, r - l},
        {right, t, b, true, -1, r - l},
        {top, l, r, false, +1, b - t},
        {bottom, l, r, false, -1, b - t},
    }};

    std::array<double, kMaxPositions> band0;
    for (const Edge& e : edges) {
        const Positions p = ring_positions(e.start, e.end);
        if (p.count == 0) continue;
        if (p.count > kMaxPositions) [[unlikely]] {
            fault("mask ring edge of " + std::to_string(p.count) + " positions");
        }
        // For a negative extent, truncation and flooring both fall below 5.
        const BandSample bands = band_sample(
            view, band_line(e, 3), band_line(e, std::max<std::int64_t>(5, e.extent / 10)),
            band_line(e, std::max<std::int64_t>(5, e.extent / 5)), e.vertical);

        const auto n = static_cast<std::size_t>(p.count);
        double sum = 0.0;
        for (std::int64_t j = 0; j < p.count; ++j) {
            const double v = bands(0, static_cast<std::uint64_t>(p.first + j * p.step));
            band0[static_cast<std::size_t>(j)] = v;
            sum += v;
        }
        const double count = static_cast<double>(n);
        const double m0 = sum / count;
        double squares = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double d = band0[j] - m0;
            squares += d * d;
        }
        if (squares / count > kFlatVariance) continue;

        if (!(dark && m0 < threshold)) {
            const double m1 = mean_over(bands, 1, p);
            if (m0 - m1 >= 0.03) return {true, m0 - m1};
        }
        if (m0 < 0.08) {
            const double m2 = mean_over(bands, 2, p);
            if (m0 - m2 <= -0.08) return {true, -0.08};
        }
    }
    return {};
}

}  // namespace kestrine
