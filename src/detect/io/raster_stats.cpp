#include "detect/io/raster_stats.hpp"

#include "detect/io/luma_pixel.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace kestrine {

namespace {

// Selects on the integer total-order keys: integer comparisons are cheaper
// than re-deriving both keys in every comparison, and the key map is its own
// inverse, so the selected key turns back into the exact double.
double select_rank(std::vector<std::int64_t>& keys, double q) {
    const std::uint64_t n = keys.size();
    const std::uint64_t rank =
        std::min(round_to<std::uint64_t>(q * static_cast<double>(n - 1)), n - 1);
    const auto nth = keys.begin() + static_cast<std::ptrdiff_t>(rank);
    std::nth_element(keys.begin(), nth, keys.end());
    return std::bit_cast<double>(total_order_key(std::bit_cast<double>(*nth)));
}

}  // namespace

double quantile(std::span<const double> values, double q) {
    if (values.empty()) return 0.0;
    std::vector<std::int64_t> keys(values.size());
    std::transform(values.begin(), values.end(), keys.begin(), total_order_key);
    return select_rank(keys, q);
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
