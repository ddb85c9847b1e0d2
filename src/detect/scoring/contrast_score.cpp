#include "detect/scoring/contrast_score.hpp"

#include "detect/io/raster_checks.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace kestrine {

namespace {

// The mean of the band's samples; none when the band lies wholly outside.
std::optional<double> band_mean(const LumaRaster& raster, std::int64_t step, BandOrigin o,
                                std::int64_t width, std::int64_t height) {
    const auto w = static_cast<std::int64_t>(raster.width);
    const auto h = static_cast<std::int64_t>(raster.height);
    const std::int64_t x0 = std::max<std::int64_t>(o.x, 0);
    const std::int64_t x1 = std::min(o.x + width, w);
    const std::int64_t y0 = std::max<std::int64_t>(o.y, 0);
    const std::int64_t y1 = std::min(o.y + height, h);
    if (x0 >= x1 || y0 >= y1) return std::nullopt;

    const double* data = raster.samples.data();
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::int64_t y = y0; y < y1; y += step) {
        const double* row = data + y * w;
        for (std::int64_t x = x0; x < x1; x += step) {
            sum += row[x];
            ++count;
        }
    }
    return sum / static_cast<double>(count);
}

double difference(const std::optional<double>& a, const std::optional<double>& b) {
    return a && b ? std::fabs(*a - *b) : 0.0;
}

double edge_term(double difference) { return std::clamp(difference / 0.18, 0.0, 1.0); }

// Band geometry in signed arithmetic: outside bands start before the box.
// Coordinates far beyond any raster would overflow it; like a band that
// cannot be clipped sensibly they mark a broken caller.
std::int64_t coordinate(std::uint64_t v) {
    if (v > (std::uint64_t{1} << 32)) [[unlikely]] {
        fault("box coordinate " + std::to_string(v) + " lies far outside the raster");
    }
    return static_cast<std::int64_t>(v);
}

}  // namespace

BandDifferences inside_outside_band_sums(const LumaRaster& raster, std::uint64_t step,
                                         const std::array<BandOrigin, 4>& origins,
                                         std::int64_t width, std::int64_t height) {
    check_raster_shape(raster);
    if (step == 0 || step > (std::uint64_t{1} << 32)) [[unlikely]] {
        fault("band sampling step " + std::to_string(step));
    }
    // Sizes and origins beyond any raster would overflow the clipping.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    const auto far = [](std::int64_t v) { return v < -kFar || v > kFar; };
    bool broken = far(width) || far(height);
    for (const BandOrigin& o : origins) broken = broken || far(o.x) || far(o.y);
    if (broken) [[unlikely]] fault("band lies far outside the raster");
    const auto s = static_cast<std::int64_t>(step);
    const std::optional<double> m0 = band_mean(raster, s, origins[0], width, height);
    const std::optional<double> m1 = band_mean(raster, s, origins[1], width, height);
    const std::optional<double> m2 = band_mean(raster, s, origins[2], width, height);
    const std::optional<double> m3 = band_mean(raster, s, origins[3], width, height);
    return {difference(m1, m0), difference(m2, m3)};
}

double inside_outside_contrast_score(const LumaRaster& raster, std::uint64_t left,
                                     std::uint64_t top, std::uint64_t right,
                                     std::uint64_t bottom) {
    const std::int64_t l = coordinate(left);
    const std::int64_t t = coordinate(top);
    const std::int64_t r = coordinate(right);
    const std::int64_t b = coordinate(bottom);
    const std::int64_t w = r - l;
    const std::int64_t h = b - t;
    const std::int64_t s = std::min(w == 0 ? 1 : w, h == 0 ? 1 : h);
    const std::int64_t depth = std::max<std::int64_t>(
        3, saturate_cast<std::int64_t>(0.035 * static_cast<double>(s)));
    // A negative size (a box turned inside out) truncates toward zero rather
    // than flooring; both stay below 1.
    const auto step = static_cast<std::uint64_t>(std::max<std::int64_t>(1, s / 80));

    // Inside-left, outside-left, inside-right, outside-right.
    const BandDifferences across_columns = inside_outside_band_sums(
        raster, step, {{{l, t}, {l - depth, t}, {r - depth, t}, {r, t}}}, depth, h);
    // Inside-top, outside-top, inside-bottom, outside-bottom.
    const BandDifferences across_rows = inside_outside_band_sums(
        raster, step, {{{l, t}, {l, t - depth}, {l, b - depth}, {l, b}}}, w, depth);

    return std::clamp((edge_term(across_columns.first) + edge_term(across_columns.second) +
                       edge_term(across_rows.first) + edge_term(across_rows.second)) *
                          0.25,
                      0.0, 1.0);
}

}  // namespace kestrine
