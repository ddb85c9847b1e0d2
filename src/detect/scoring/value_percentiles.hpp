// The 5th, 55th and 95th percentiles of a working raster's samples: the
// black and white points of the normalised feature raster and the threshold
// of the bright mask. Computed once per photo (the context keeps them).
#pragma once

#include "detect/detection/detect_context.hpp"
#include "luma_raster.hpp"

namespace kestrine {

// The samples at the ranks 0.05 f, 0.55 f and 0.95 f (f = n - 1, each
// rounded half away from zero) under the IEEE total order; all 0 for a
// raster without samples.
RasterPercentiles value_percentiles(const LumaRaster& raster);

}  // namespace kestrine
