// A rotated copy of a working raster: same width and height, every pixel the
// bilinear sample of the source at the rotated position (the mapping of
// BilinearView, evaluated with the same operations, so a copy and a view at
// one angle agree to the last bit), or the fill value where that position
// falls outside [0, W - 1) x [0, H - 1). Detectors that look at one angle
// many times work on such a copy instead of a rotating view.
#pragma once

#include "luma_raster.hpp"

namespace kestrine {

// |angle| < 1e-9 degrees gives an exact copy; a non-finite angle, or a
// raster narrower or lower than 2 pixels, gives a raster of fill values.
LumaRaster rotate_raster(const LumaRaster& source, double angle_degrees, double fill);

// The same rotated copy written over `out` (not `source` itself), whose
// storage is reused: every sample is written, so a buffer that already has
// the source's sample count is neither zero-filled nor reallocated.
void rotate_raster_into(const LumaRaster& source, double angle_degrees, double fill,
                        LumaRaster& out);

}  // namespace kestrine
