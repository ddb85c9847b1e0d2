#include "detect/scoring/feature_rasters.hpp"

#include "detect/io/luma_pixel.hpp"
#include "detect/io/raster_stats.hpp"
#include "detect/scoring/rotate_raster.hpp"
#include "detect/scoring/step_sums.hpp"
#include "detect/scoring/value_percentiles.hpp"
#include "scratch_raster.hpp"
#include "worker_pool.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kestrine {

namespace {

bool is_positive_zero(double angle) { return std::bit_cast<std::uint64_t>(angle) == 0; }

// Into [0, 1]; a not-a-number value becomes 0. Plain comparisons instead
// of fmin / fmax, which are library calls in these per-sample loops.
double clamp_unit(double v) {
    if (!(v > 0.0)) return 0.0;
    return v < 1.0 ? v : 1.0;
}

// Two samples at a time: every lane goes through the IEEE operations of the
// scalar code in the same order, so the lanes hold the scalar bits; the
// pairs halve the instructions of these loops, divisions included.
typedef double Pair __attribute__((vector_size(16)));

Pair load_pair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

Pair splat(double v) { return Pair{v, v}; }

// clamp_unit lane by lane: a lane that is not above 0 (a not-a-number one
// included) becomes +0.0, one not below 1 becomes 1.
Pair clamp_unit(Pair v) {
    const Pair zero = splat(0.0);
    const Pair one = splat(1.0);
    const Pair kept = v > zero ? v : zero;
    return kept < one ? kept : one;
}

// fabs lane by lane: the sign bit cleared.
typedef std::int64_t PairBits __attribute__((vector_size(16)));

Pair magnitude(Pair v) {
    const std::int64_t all_but_sign = INT64_MAX;
    return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(v) & PairBits{all_but_sign, all_but_sign});
}

void normalised_raster(const LumaRaster& v, const RasterPercentiles& pct, LumaRaster& out) {
    // A flat raster must not divide by (almost) nothing.
    const double a = std::fmax(pct.p95 - pct.p5, 0.001);
    const double p5 = pct.p5;
    const std::uint64_t n = v.samples.size();
    const double* s = v.samples.data();
    double* d = out.samples.data();
    std::uint64_t i = 0;
    for (; i + 2 <= n; i += 2) store_pair(d + i, clamp_unit((load_pair(s + i) - splat(p5)) / splat(a)));
    for (; i < n; ++i) d[i] = clamp_unit((s[i] - p5) / a);
}

double gradient_sample(double here, double below, double right) {
    return clamp_unit((std::fabs(below - here) + std::fabs(right - here)) / 0.35);
}

Pair gradient_sample(Pair here, Pair below, Pair right) {
    return clamp_unit((magnitude(below - here) + magnitude(right - here)) / splat(0.35));
}

// The last row and column compare with themselves, so their missing
// neighbour adds no step.
void gradient_raster(const LumaRaster& v, LumaRaster& out) {
    const std::uint64_t w = v.width;
    const std::uint64_t h = v.height;
    const double* s = v.samples.data();
    double* g = out.samples.data();
    for (std::uint64_t y = 0; y < h; ++y) {
        const double* row = s + w * y;
        const double* below = s + w * std::min(y + 1, h - 1);
        double* dst = g + w * y;
        std::uint64_t x = 0;
        for (; x + 3 <= w; x += 2) {
            store_pair(dst + x, gradient_sample(load_pair(row + x), load_pair(below + x),
                                                load_pair(row + x + 1)));
        }
        for (; x + 1 < w; ++x) dst[x] = gradient_sample(row[x], below[x], row[x + 1]);
        dst[w - 1] = gradient_sample(row[w - 1], below[w - 1], row[w - 1]);
    }
}

void mask_raster(const LumaRaster& v, double threshold, LumaRaster& out) {
    const std::uint64_t n = v.samples.size();
    const double* s = v.samples.data();
    double* d = out.samples.data();
    std::uint64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        store_pair(d + i, load_pair(s + i) >= splat(threshold) ? splat(1.0) : splat(0.0));
    }
    for (; i < n; ++i) d[i] = s[i] >= threshold ? 1.0 : 0.0;
}

}  // namespace

void angle_features(const LumaRaster& raster, double fill, AngleItem& item) {
    if (is_positive_zero(item.angle)) {
        item.features.push_back(gradient_profiles(raster, std::nullopt));
        return;
    }
    // The profiles read the rotated copy only through its step sums, which
    // take the rows in order: the copy is made a band at a time into a
    // buffer that stays in the cache, instead of written whole to memory and
    // read back. The buffer is this thread's own: nothing in the loop below
    // waits on the pool, so no other task runs on the thread while it is in
    // use.
    check_raster_shape(raster);
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    constexpr std::uint64_t kBand = 16;  // rows, a multiple of the sums' blocks of 8
    thread_local std::vector<double> band;
    if (band.size() < (kBand + 1) * w) band.resize((kBand + 1) * w);
    double* rows = band.data();

    // Row 0 and the first band fill the buffer; each later band follows the
    // last row of the one before, copied to the front.
    const RasterRotation rotation(raster, item.angle, fill);
    std::uint64_t filled = std::min(h, kBand + 1);
    rotation.rows_into(0, filled, rows);
    StepSumsBuilder sums(rows, w, h);
    sums.add_rows(rows + w, filled - 1);
    for (std::uint64_t y = filled; y < h;) {
        const std::uint64_t count = std::min(kBand, h - y);
        std::copy(rows + w * (filled - 1), rows + w * filled, rows);
        rotation.rows_into(y, y + count, rows + w);
        sums.add_rows(rows + w, count);
        filled = count + 1;
        y += count;
    }
    item.features.push_back(gradient_profiles(std::move(sums).take(), w, h));
}

void build_feature_rasters(const DetectContext& context, std::span<AngleItem> items, bool parallel) {
    const LumaRaster& v = context.raster;
    check_raster_shape(v);

    // Every task reads the same raster and writes only its own item; the
    // pass returns once all of them are done, so the derived buffer is never
    // rewritten under a reader.
    const auto pass = [&](const LumaRaster& raster, double fill) {
        parallel_for_index(items.size(), parallel, [&](std::size_t i) { angle_features(raster, fill, items[i]); });
    };
    // Without a rotation the fill value is never read; its median is not
    // worth a selection over the border.
    const bool rotates = std::any_of(items.begin(), items.end(), [](const AngleItem& it) {
        return !is_positive_zero(it.angle);
    });
    const auto fill_of = [&](const LumaRaster& raster) {
        return rotates ? border_median(raster) : context.border_median;
    };

    pass(v, context.border_median);

    const RasterPercentiles pct = context.raster_percentiles.get_or_init([&] { return value_percentiles(v); });

    // One buffer serves the three derived rasters in turn; each of them
    // writes every sample.
    ScratchRaster loan(v.width, v.height);
    LumaRaster& derived = loan.raster();

    normalised_raster(v, pct, derived);
    pass(derived, fill_of(derived));

    gradient_raster(v, derived);
    pass(derived, fill_of(derived));

    mask_raster(v, pct.p55, derived);
    pass(derived, fill_of(derived));
}

}  // namespace kestrine
