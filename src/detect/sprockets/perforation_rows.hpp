// Perforation rows beside a nearly square frame. A square frame scanned with
// the film's perforations shows a row of about twelve bright holes just above
// its top edge and another just below its bottom edge. The search looks for
// these rows in the strips above and below a box (read in the raster turned
// by the box's angle) and says, for each side, whether a row is there and how
// far from the image border a crop must start to leave it out. The square
// search judges square frames by it; the refinement keeps crops clear of it.
#pragma once

#include "detect/io/rotated_view.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

struct PerforationRows {
    bool top_found = false;
    // Rows from the image's top row to the first row clear of the holes.
    std::uint64_t top_inset = 0;
    bool bottom_found = false;
    // Rows from the image's bottom row to the first row clear of the holes.
    std::uint64_t bottom_inset = 0;

    bool operator==(const PerforationRows&) const = default;
};

// Which strip is searched. Rows of a side are counted from that side's image
// border: side row r is image row r on top, H - 1 - r at the bottom.
enum class PerforationSide : std::uint8_t { kTop, kBottom };

// The rows above and below the box's left, top, right and bottom, read
// through the nearest view at its angle. Only boxes at least 180 pixels wide
// whose height is within 4 % of their width are searched; any other box gives
// neither side without reading the raster.
PerforationRows find_perforation_rows(const LumaRaster& raster, const FrameCandidate& box);

// The per-column test behind the clearance after a hole row: at column
// left + x, the sample two side rows past row a is a bright hole edge
// (> 0.5) that falls by a moderate step (0.085 to 0.27) to a level five rows
// further in, which the next row keeps (within 0.045).
bool count_perforation_step(const RotatedView& view, std::uint64_t left, PerforationSide side,
                            std::uint64_t a, std::uint64_t x);

}  // namespace kestrine
