// Rasters for the gap-line tests: a 768 x 512 strip (g = 3, windows of 4
// columns) drawn from a function of column and row.
#pragma once

#include "luma_raster.hpp"
#include "numeric.hpp"
#include "test_support/frame_fixtures.hpp"

#include <cstdint>

namespace kestrine::testing {

constexpr std::uint64_t kStripWidth = 768;
constexpr std::uint64_t kStripHeight = 512;

// Rows are never negative here, so `value` may take the row unsigned.
template <class F>
LumaRaster draw_raster(std::uint64_t w, std::uint64_t h, F value) {
    return test_support::drawn_raster(
        w, h, [&](std::int64_t x, std::int64_t y) { return value(x, static_cast<std::uint64_t>(y)); });
}

// A dark frame from column 100 to 599 between two bright gaps 9 columns wide
// (3g), with the dark neighbouring frames beyond them.
inline double framed_by_gaps(std::int64_t x) {
    if (x < 91) return 0.3;
    if (x < 100) return 0.9;
    if (x < 600) return 0.3;
    if (x < 609) return 0.9;
    return 0.3;
}

// The same raster drawn with every row moved by (y - H / 2) x shear columns,
// rounded half to even.
inline LumaRaster sheared_frame(std::uint64_t h, double shear) {
    return draw_raster(kStripWidth, h, [&](std::int64_t x, std::uint64_t y) {
        const double half = static_cast<double>(h) / 2.0;
        const auto s =
            static_cast<std::int64_t>(round_half_even((static_cast<double>(y) - half) * shear));
        return framed_by_gaps(x - s);
    });
}

}  // namespace kestrine::testing
