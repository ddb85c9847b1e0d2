// A rotated copy of a working raster: same width and height, every pixel the
// bilinear sample of the source at the rotated position (the mapping of
// BilinearView, evaluated with the same operations, so a copy and a view at
// one angle agree to the last bit), or the fill value where that position
// falls outside [0, W - 1) x [0, H - 1). Detectors that look at one angle
// many times work on such a copy instead of a rotating view.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>
#include <vector>

namespace kestrine {

// |angle| < 1e-9 degrees gives an exact copy; a non-finite angle, or a
// raster narrower or lower than 2 pixels, gives a raster of fill values.
LumaRaster rotate_raster(const LumaRaster& source, double angle_degrees, double fill);

// The same rotated copy written over `out` (not `source` itself), whose
// storage is reused: every sample is written, so a buffer that already has
// the source's sample count is neither zero-filled nor reallocated.
void rotate_raster_into(const LumaRaster& source, double angle_degrees, double fill,
                        LumaRaster& out);

// The same rotated copy a band of rows at a time, for readers that take the
// rows in order and need never hold the whole copy: the column terms are
// prepared once, and every band holds the bits of the same rows of
// rotate_raster_into. Reads `source`, which must outlive the rotation.
class RasterRotation {
public:
    RasterRotation(const LumaRaster& source, double angle_degrees, double fill);

    // Whether the rows are the source's rotated samples; if not, they are a
    // copy of the source (a turn too small to move) or all fill.
    bool maps() const { return mode_ == Mode::rotate; }

    // Rows [j0, j1) of the rotated copy, one after another from `out`
    // (W samples each); j0 <= j1 <= H.
    void rows_into(std::uint64_t j0, std::uint64_t j1, double* out) const;

private:
    enum class Mode { copy, fill, rotate };

    const LumaRaster* source_;
    double fill_;
    Mode mode_ = Mode::fill;
    double sin_ = 0.0;
    double cos_ = 1.0;
    double cx_ = 0.0;
    double cy_ = 0.0;
    bool x_rising_ = true;
    bool y_rising_ = true;
    bool use_runs_ = false;
    std::vector<double> table_;  // a (W entries), then b (W entries)
};

}  // namespace kestrine
