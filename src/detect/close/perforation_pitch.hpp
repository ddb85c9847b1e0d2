// The perforation pitch of 35 mm film read along the top or bottom border of
// the working raster: the scale (one pitch is 4.75 mm) that the close 35 mm
// detector and the 35 mm geometry check turn into millimetres. Both tests
// take the expected frame height a across the strip (pixels) and call a pitch
// p plausible when a / p lies in [4.65, 5.5]: a 24 mm frame spans about five
// pitches. Both only read the raster and answer "nothing" rather than fail.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>
#include <vector>

namespace kestrine {

struct HalfFramePerforation {
    bool found = false;
    double pitch = 0.0;  // pixels; meaningless when not found
};

// Bright holes just inside a dark film border (the top border when row 2 is
// dark, else the bottom one when row H - 3 is): hole centres at three
// brightness thresholds, and the regular pitch that lines up the most of them
// (the larger pitch among equals). Nothing unless 0.62 <= a / H <= 0.86.
HalfFramePerforation half_frame_perforation_test(const LumaRaster& raster, std::uint64_t a);

// The pitches of every run of five evenly spaced bright holes at the very
// border (the first H / 16 rows from the top, or from the bottom), in the
// order of the runs.
std::vector<double> perforation_pitches(const LumaRaster& raster, bool from_bottom,
                                        std::uint64_t a);

}  // namespace kestrine
