#include "detect/io/raster_stats.hpp"

#include "detect/io/luma_pixel.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kestrine {

namespace {

std::uint64_t rank_of(double q, std::uint64_t n) {
    return std::min(round_to<std::uint64_t>(q * static_cast<double>(n - 1)), n - 1);
}

double from_key(std::int64_t key) {
    // The key map is its own inverse: the key turns back into the exact
    // double.
    return std::bit_cast<double>(total_order_key(std::bit_cast<double>(key)));
}

// Selects on the integer total-order keys: integer comparisons are cheaper
// than re-deriving both keys in every comparison.
double select_rank(std::span<std::int64_t> keys, double q) {
    const auto nth = keys.begin() + static_cast<std::ptrdiff_t>(rank_of(q, keys.size()));
    std::nth_element(keys.begin(), nth, keys.end());
    return from_key(*nth);
}

// The element of rank r when few elements lie above it: the smallest of the
// n - r largest keys, kept in a min-heap over one pass, instead of a copy
// of every value. A key equal to the heap's least leaves the kept values
// unchanged, so it is skipped.
double upper_tail_rank(std::span<const double> values, std::uint64_t r) {
    const std::uint64_t k = values.size() - r;
    std::vector<std::int64_t> heap(k);
    std::transform(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), heap.begin(),
                   total_order_key);
    const std::greater<std::int64_t> later;
    std::make_heap(heap.begin(), heap.end(), later);
    for (std::uint64_t i = k; i < values.size(); ++i) {
        const std::int64_t key = total_order_key(values[i]);
        if (key <= heap.front()) continue;
        std::pop_heap(heap.begin(), heap.end(), later);
        heap.back() = key;
        std::push_heap(heap.begin(), heap.end(), later);
    }
    return from_key(heap.front());
}

}  // namespace

double quantile(std::span<const double> values, double q) {
    if (values.empty()) return 0.0;
    const std::uint64_t n = values.size();
    // A rank in the top sixty-fourth (the white level's 0.999 of a whole
    // raster) keeps a small heap rather than copying every value.
    const std::uint64_t r = rank_of(q, n);
    if ((n - r) * 64 <= n) return upper_tail_rank(values, r);
    // Every key is written before the selection reads it.
    const auto keys = std::make_unique_for_overwrite<std::int64_t[]>(n);
    std::transform(values.begin(), values.end(), keys.get(), total_order_key);
    return select_rank(std::span<std::int64_t>(keys.get(), n), q);
}

double border_median(const LumaRaster& raster) {
    check_raster_shape(raster);
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    const std::uint64_t b = std::max<std::uint64_t>(1, std::min(w, h) / 160);
    const double* data = raster.samples.data();
    const auto key = [&](std::uint64_t x, std::uint64_t y) {
        return total_order_key(data[x + w * y]);
    };

    std::vector<std::int64_t> keys;
    keys.reserve(2 * ((w - 1) / b + 1) + 2 * ((h - 1) / b + 1));
    for (std::uint64_t x = 0; x < w; x += b) {
        keys.push_back(key(x, 0));
        keys.push_back(key(x, h - 1));
    }
    for (std::uint64_t y = 0; y < h; y += b) {
        keys.push_back(key(0, y));
        keys.push_back(key(w - 1, y));
    }
    return select_rank(keys, 0.5);
}

}  // namespace kestrine
