// The straight border lines near the top and bottom of a lengthwise strip,
// from 48 columns across the middle half of the width: each column gives at
// most one point where the dark border ends, the two halves give the slope
// from their medians, and the line holds when enough points lie on it. A
// frame that begins right at the raster edge in many columns is a line at
// position 2 whatever the points say.
#pragma once

#include "detect/squares/border_line.hpp"
#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

enum class BorderVariant : std::uint8_t {
    // The darker side of the strongest step within H / 9 of the edge, or a
    // ramp from a near-black edge up to it.
    kOrdinary = 0,
    // As ordinary, but only steps whose darker side is itself dark may win:
    // used when neither side column of the raster is dark.
    kSkipBright = 1,
    // The end of a black band that starts at the edge, within H / 14 of it;
    // the fallback when the ordinary line is not found.
    kBlackBand = 2,
};

// Whether a border column is dark: at least 20 of its 25 samples at rows
// floor(k x height / 32), k = 4 .. 28, are below 0.2. Rows past the raster
// read its last row.
bool column_dark_count(const LumaRaster& raster, std::uint64_t height, std::uint64_t column);

// The border line near the top or the bottom edge; not found when the halves
// have fewer than 10 points each, the slope exceeds 0.045 rows per column, or
// fewer than 30 points (36 for a black band) lie on the line.
BorderLine find_border_line(const LumaRaster& raster, BorderSide side, BorderVariant variant);

}  // namespace kestrine
