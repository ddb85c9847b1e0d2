#include "detect/scoring/value_percentiles.hpp"

#include "numeric.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>

namespace kestrine {

namespace {

std::uint64_t rank_of(double q, std::uint64_t n) {
    return std::min(round_to<std::uint64_t>(q * static_cast<double>(n - 1)), n - 1);
}

// The total-order key map is its own inverse: the selected key turns back
// into the exact sample.
double from_key(std::int64_t key) { return std::bit_cast<double>(total_order_key(std::bit_cast<double>(key))); }

}  // namespace

RasterPercentiles value_percentiles(const LumaRaster& raster) {
    const std::uint64_t n = raster.samples.size();
    if (n == 0) return {0.0, 0.0, 0.0};
    // Every key is written before the selections read any.
    const auto storage = std::make_unique_for_overwrite<std::int64_t[]>(n);
    const std::span<std::int64_t> keys(storage.get(), n);
    std::transform(raster.samples.begin(), raster.samples.end(), keys.begin(), total_order_key);

    const std::uint64_t r5 = rank_of(0.05, n);
    const std::uint64_t r55 = rank_of(0.55, n);
    const std::uint64_t r95 = rank_of(0.95, n);
    const auto at = [&](std::uint64_t r) { return keys.begin() + static_cast<std::ptrdiff_t>(r); };

    // One copy, three selections: once the middle rank is in place, the
    // lower rank lies in the part below it and the upper rank in the part
    // above, so each later selection only scans its own part.
    std::nth_element(keys.begin(), at(r55), keys.end());
    if (r5 < r55) std::nth_element(keys.begin(), at(r5), at(r55));
    if (r95 > r55) std::nth_element(at(r55 + 1), at(r95), keys.end());
    return {from_key(keys[r5]), from_key(keys[r55]), from_key(keys[r95])};
}

}  // namespace kestrine
