#include "detect/scoring/value_percentiles.hpp"

#include "numeric.hpp"
#include "scratch_raster.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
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

template <class Less>
RasterPercentiles select_percentiles(std::vector<double>& values, Less less) {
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

}  // namespace

RasterPercentiles value_percentiles(const LumaRaster& raster) {
    const std::uint64_t n = raster.samples.size();
    if (n == 0) return {0.0, 0.0, 0.0};
    // The selections reorder a scratch copy of the samples rather than a
    // fresh raster-sized array of keys per photo; under the total order only
    // bit-identical samples compare equal, so every rank holds the same bits
    // either way.
    ScratchRaster loan(n, 1);
    std::vector<double>& values = loan.raster().samples;
    std::uint64_t signs = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        values[i] = raster.samples[i];
        signs |= std::bit_cast<std::uint64_t>(values[i]);
    }
    if (signs >> 63 == 0) return select_percentiles(values, SignClearLess{});
    return select_percentiles(values, TotalLess{});
}

}  // namespace kestrine
