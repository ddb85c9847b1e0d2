#include "detect/scoring/contrast_score.hpp"

#include "detect/io/raster_checks.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

namespace kestrine {

namespace {

// A band clipped to the raster: [x0, x1) x [y0, y1), empty when either
// side is.
struct ClippedBand {
    std::int64_t x0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y0 = 0;
    std::int64_t y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool same_shape(const ClippedBand& o) const {
        return x1 - x0 == o.x1 - o.x0 && y1 - y0 == o.y1 - o.y0;
    }
};

ClippedBand clip_band(const LumaRaster& raster, BandOrigin o, std::int64_t width,
                      std::int64_t height) {
    const auto w = static_cast<std::int64_t>(raster.width);
    const auto h = static_cast<std::int64_t>(raster.height);
    return {std::max<std::int64_t>(o.x, 0), std::min(o.x + width, w),
            std::max<std::int64_t>(o.y, 0), std::min(o.y + height, h)};
}

// The mean of the band's samples; none when the band lies wholly outside.
std::optional<double> band_mean(const LumaRaster& raster, std::int64_t step,
                                const ClippedBand& b) {
    if (b.empty()) return std::nullopt;
    const auto w = static_cast<std::int64_t>(raster.width);
    const double* data = raster.samples.data();
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::int64_t y = b.y0; y < b.y1; y += step) {
        const double* row = data + y * w;
        for (std::int64_t x = b.x0; x < b.x1; x += step) {
            sum += row[x];
            ++count;
        }
    }
    return sum / static_cast<double>(count);
}

// The means of four non-empty bands of one shape, each summed in the order
// band_mean sums it: the four sums are independent, so one loop keeps four
// additions in flight instead of waiting on each before the next.
std::array<std::optional<double>, 4> same_shape_band_means(const LumaRaster& raster,
                                                           std::int64_t step,
                                                           const std::array<ClippedBand, 4>& b) {
    const auto w = static_cast<std::int64_t>(raster.width);
    const double* data = raster.samples.data();
    const std::int64_t dx = b[0].x1 - b[0].x0;
    const std::int64_t dy = b[0].y1 - b[0].y0;
    std::array<const double*, 4> corner{};
    for (std::size_t i = 0; i < 4; ++i) corner[i] = data + b[i].y0 * w + b[i].x0;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::uint64_t count = 0;
    for (std::int64_t y = 0; y < dy; y += step) {
        const std::int64_t row = y * w;
        for (std::int64_t x = 0; x < dx; x += step) {
            s0 += corner[0][row + x];
            s1 += corner[1][row + x];
            s2 += corner[2][row + x];
            s3 += corner[3][row + x];
            ++count;
        }
    }
    const auto n = static_cast<double>(count);
    return {s0 / n, s1 / n, s2 / n, s3 / n};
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
    std::array<ClippedBand, 4> bands;
    for (std::size_t i = 0; i < 4; ++i) bands[i] = clip_band(raster, origins[i], width, height);
    const bool fused = !bands[0].empty() && bands[1].same_shape(bands[0]) &&
                       bands[2].same_shape(bands[0]) && bands[3].same_shape(bands[0]);
    std::array<std::optional<double>, 4> m;
    if (fused) {
        m = same_shape_band_means(raster, s, bands);
    } else {
        for (std::size_t i = 0; i < 4; ++i) m[i] = band_mean(raster, s, bands[i]);
    }
    return {difference(m[1], m[0]), difference(m[2], m[3])};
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
