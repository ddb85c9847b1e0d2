#include "detect/scoring/value_percentiles.hpp"

#include "numeric.hpp"
#include "scratch_raster.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrine {

namespace {

std::uint64_t rank_of(double q, std::uint64_t n) {
    return std::min(round_to<std::uint64_t>(q * static_cast<double>(n - 1)), n - 1);
}

// The total order of doubles whose sign bits are all clear (brightness
// samples always are): their total-order keys are their bit patterns, so
// those compare directly, as cheaply as integers.
struct SignClearLess {
    bool operator()(double a, double b) const {
        return std::bit_cast<std::uint64_t>(a) < std::bit_cast<std::uint64_t>(b);
    }
};

// The three ranks of the samples under the total order, selected in place.
RasterPercentiles select_percentiles(std::span<double> values) {
    const TotalLess less;
    const std::uint64_t n = values.size();
    const std::uint64_t r5 = rank_of(0.05, n);
    const std::uint64_t r55 = rank_of(0.55, n);
    const std::uint64_t r95 = rank_of(0.95, n);
    const auto at = [&](std::uint64_t r) { return values.begin() + static_cast<std::ptrdiff_t>(r); };

    // Three selections in one copy: once the middle rank is in place, the
    // lower rank lies in the part below it and the upper rank in the part
    // above, so each later selection only scans its own part.
    std::nth_element(values.begin(), at(r55), values.end(), less);
    if (r5 < r55) std::nth_element(values.begin(), at(r5), at(r55), less);
    if (r95 > r55) std::nth_element(at(r55 + 1), at(r95), values.end(), less);
    return {values[r5], values[r55], values[r95]};
}

// Samples are bucketed by the top sixteen bits of their patterns (sign,
// exponent and four bits of the fraction): bucket order is total order.
constexpr unsigned kTopShift = 48;
constexpr std::uint64_t kBuckets = std::uint64_t{1} << 16;
constexpr std::uint64_t kSignedBuckets = kBuckets / 2;  // from here on the sign bit is set

std::uint64_t bucket_of(double v) { return std::bit_cast<std::uint64_t>(v) >> kTopShift; }

// For sign-clear samples, the three ranks through their buckets: one pass
// counts the samples per bucket, which tells the bucket of each rank and
// how many samples lie below it; a second pass gathers only the samples of
// those buckets into a scratch loan (a tenth or so of the raster), where
// each rank is selected within its bucket. None when some sample has its
// sign bit set (or there are too many samples to count in 32 bits).
std::optional<RasterPercentiles> select_by_buckets(const SampleVector& samples) {
    const std::uint64_t n = samples.size();
    if (n > UINT32_MAX) return std::nullopt;
    // Two interleaved tables halve the chains of increments of one counter
    // that runs of like samples make.
    std::vector<std::uint32_t> tables(2 * kBuckets);
    std::uint64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        ++tables[bucket_of(samples[i])];
        ++tables[kBuckets + bucket_of(samples[i + 1])];
    }
    if (i < n) ++tables[bucket_of(samples[i])];
    const auto count = [&](std::uint64_t b) {
        return std::uint64_t{tables[b]} + std::uint64_t{tables[kBuckets + b]};
    };
    for (std::uint64_t b = kSignedBuckets; b < kBuckets; ++b) {
        if (count(b) != 0) return std::nullopt;
    }

    const std::array<std::uint64_t, 3> ranks{rank_of(0.05, n), rank_of(0.55, n), rank_of(0.95, n)};
    std::array<std::uint64_t, 3> bucket{};
    std::array<std::uint64_t, 3> below{};  // samples in the buckets before
    std::uint64_t seen = 0;
    std::size_t k = 0;
    for (std::uint64_t b = 0; b < kSignedBuckets && k < ranks.size(); ++b) {
        const std::uint64_t c = count(b);
        for (; k < ranks.size() && ranks[k] < seen + c; ++k) {
            bucket[k] = b;
            below[k] = seen;
        }
        seen += c;
    }

    // The ranks ascend, so a bucket shared by two of them is one stretch.
    std::array<std::uint64_t, 3> first{};
    std::uint64_t gathered = 0;
    for (std::size_t t = 0; t < ranks.size(); ++t) {
        if (t > 0 && bucket[t] == bucket[t - 1]) {
            first[t] = first[t - 1];
            continue;
        }
        first[t] = gathered;
        gathered += count(bucket[t]);
    }
    ScratchRaster loan(gathered, 1);
    double* out = loan.raster().samples.data();
    std::array<std::uint64_t, 3> next = first;
    for (const double v : samples) {
        const std::uint64_t b = bucket_of(v);
        if (b == bucket[0]) {
            out[next[0]++] = v;
        } else if (b == bucket[1]) {
            out[next[1]++] = v;
        } else if (b == bucket[2]) {
            out[next[2]++] = v;
        }
    }

    std::array<double, 3> picked{};
    for (std::size_t t = 0; t < ranks.size(); ++t) {
        double* const begin = out + first[t];
        double* const nth = begin + (ranks[t] - below[t]);
        std::nth_element(begin, nth, begin + count(bucket[t]), SignClearLess{});
        picked[t] = *nth;
    }
    return RasterPercentiles{picked[0], picked[1], picked[2]};
}

}  // namespace

RasterPercentiles value_percentiles(const LumaRaster& raster) {
    const std::uint64_t n = raster.samples.size();
    if (n == 0) return {0.0, 0.0, 0.0};
    // Under the total order only bit-identical samples compare equal, so
    // every way of selecting gives each rank the same bits.
    if (const std::optional<RasterPercentiles> p = select_by_buckets(raster.samples)) return *p;
    // Samples with a sign bit: the whole of them, in a scratch copy rather
    // than a fresh raster-sized array of keys per photo.
    ScratchRaster loan(n, 1);
    SampleVector& values = loan.raster().samples;
    std::copy(raster.samples.begin(), raster.samples.end(), values.begin());
    return select_percentiles(values);
}

}  // namespace kestrine
