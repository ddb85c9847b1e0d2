// The ordinary gap-line detector: walks the columns from one side's border
// toward the middle and keeps those where an even bright band 2g outside
// steps down to a darker inside over most rows.
#pragma once

#include "detect/squares/gap_line.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <vector>

namespace kestrine {

enum class GapScanMode : std::uint8_t {
    // Even bands only, over the rows from H / 11 on.
    kStrict = 0,
    // Also a somewhat uneven band when its step is strong and steady: used
    // when bright rows at the top and bottom show the film continues there.
    kUnevenBand = 1,
    // Only the middle half of the rows, and weak steps too: the pairing
    // fallback's search for one strong and one weak side.
    kWeakLine = 2,
};

// The gap lines on one side, nearest to that side's border first, at least
// 2g apart. Edges are sought from max(W / 40, 3g + 1) to 41 % of the width
// from the border; `shear` is the column shift per row of a line at right
// angles to the frame's borders.
std::vector<GapLine> scan_gap_lines(const LumaRaster& raster, GapSide side, GapScanMode mode,
                                    double shear);

}  // namespace kestrine
