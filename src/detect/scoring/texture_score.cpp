#include "detect/scoring/texture_score.hpp"

#include "detect/io/raster_checks.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrine {

namespace {

// The sampled positions along one axis of the box [low, high): inset by 8 %
// of the size (at least one pixel), then at most about 36 steps apart.
struct Axis {
    std::int64_t first = 0;
    std::int64_t step = 1;
    std::int64_t count = 0;

    std::int64_t last() const { return first + (count - 1) * step; }
};

Axis sample_axis(std::int64_t low, std::int64_t high) {
    const std::int64_t size = high - low == 0 ? 1 : high - low;
    const std::int64_t inset =
        std::max<std::int64_t>(round_to<std::int64_t>(0.08 * static_cast<double>(size)), 1);
    const std::int64_t first = std::min(low + inset, high - 1);
    const std::int64_t end = std::max(first + 1, high - inset);
    Axis a;
    a.first = first;
    a.step = std::max<std::int64_t>(1, (end - first) / 36);
    a.count = (end - first + a.step - 1) / a.step;
    return a;
}

// Box coordinates far beyond any raster would overflow the position
// arithmetic; like any sample outside the raster they mark a broken caller.
std::int64_t coordinate(std::uint64_t v) {
    if (v > (std::uint64_t{1} << 32)) [[unlikely]] {
        fault("box coordinate " + std::to_string(v) + " lies far outside the raster");
    }
    return static_cast<std::int64_t>(v);
}

}  // namespace

double texture_score(const LumaRaster& raster, std::uint64_t left, std::uint64_t top,
                     std::uint64_t right, std::uint64_t bottom, std::span<double> scratch) {
    check_raster_shape(raster);
    const Axis xs = sample_axis(coordinate(left), coordinate(right));
    const Axis ys = sample_axis(coordinate(top), coordinate(bottom));

    const auto w = static_cast<std::int64_t>(raster.width);
    const auto h = static_cast<std::int64_t>(raster.height);
    // The grid is a rectangle: its corners decide whether every sample lies
    // inside, so the loop below reads unchecked.
    if (xs.first < 0 || ys.first < 0 || xs.last() >= w || ys.last() >= h) [[unlikely]] {
        const bool low = xs.first < 0 || ys.first < 0;
        const std::int64_t x = low ? xs.first : xs.last();
        const std::int64_t y = low ? ys.first : ys.last();
        pixel_index_fault(static_cast<std::uint64_t>(x + w * y), raster.samples.size());
    }
    const auto n = static_cast<std::size_t>(xs.count * ys.count);
    if (scratch.size() < n) [[unlikely]] {
        fault("texture scratch of " + std::to_string(scratch.size()) + " reals for " +
              std::to_string(n) + " samples");
    }

    // The samples are summed as they are gathered, in the same order: the
    // raster reads then overlap the chain of additions instead of preceding
    // it.
    const double* data = raster.samples.data();
    double* out = scratch.data();
    double sum = 0.0;
    for (std::int64_t j = 0; j < ys.count; ++j) {
        const double* row = data + (ys.first + j * ys.step) * w + xs.first;
        for (std::int64_t i = 0; i < xs.count; ++i) {
            const double v = row[i * xs.step];
            *out++ = v;
            sum += v;
        }
    }
    if (n < 2) return 0.0;

    const double count = static_cast<double>(n);
    const double mean = sum / count;
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = scratch[i] - mean;
        squares += d * d;
    }
    return std::clamp(std::sqrt(squares / count) / 0.18, 0.0, 1.0);
}

}  // namespace kestrine
