// The two statistics that most measurements end in. Both select rather than
// sort, under the IEEE total order (-NaN first, then -inf ... -0.0, +0.0 ...
// +inf, +NaN last), so they are defined for every input.
#pragma once

#include "luma_raster.hpp"

#include <span>

namespace kestrine {

// The element of rank q * (n - 1), rounded half away from zero, saturated at
// 0 (negative or not-a-number products) and clamped to n - 1, of the values
// ordered by total order; 0.0 for no values. For q = 0.5 and an even count
// this is the upper middle element, not the mean of the two. The values are
// not changed (the selection works on one copy).
double quantile(std::span<const double> values, double q);

// The quantile 0.5 of the raster's border lines sampled every
// b = max(1, floor(min(W, H) / 160)) pixels: for x = 0, b, ... the pixels
// (x, 0) and (x, H - 1), then for y = 0, b, ... the pixels (0, y) and
// (W - 1, y); the corners count twice. The fill value of the rotations of a
// photo's raster.
double border_median(const LumaRaster& raster);

}  // namespace kestrine
