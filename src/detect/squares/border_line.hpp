// The top and bottom borders of a square-frame search: the dark film holder
// or black film edge above and below the frame, as straight lines. Both are
// measured from their own raster edge, so one set of rules serves both.
#pragma once

#include <cstdint>

namespace kestrine {

enum class BorderSide : std::uint8_t { kTop = 0, kBottom = 1 };

struct BorderLine {
    bool found = false;
    // The line's row at the raster's horizontal centre, counted from the top
    // edge for a top line and upward from the last row (row H - 1 is 0) for a
    // bottom line.
    double position = 0.0;
    // Rows per column, in the same counting direction.
    double slope = 0.0;
    // Share of the sampled columns that agree with the line, in [0, 1].
    double support = 0.0;

    bool operator==(const BorderLine&) const = default;
};

}  // namespace kestrine
