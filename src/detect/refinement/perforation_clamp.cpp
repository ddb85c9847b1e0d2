#include "detect/refinement/perforation_clamp.hpp"

#include "detect/sprockets/perforation_rows.hpp"

#include <algorithm>

namespace kestrine {

CropBox clamp_to_perforation_rows(const CropBox& box, const FrameCandidate& chosen,
                                  const LumaRaster& raster) {
    const PerforationRows rows = find_perforation_rows(raster, chosen);
    // One row alone may be a bright picture detail; only a pair on both sides
    // is trusted to be film perforation.
    if (!rows.top_found || !rows.bottom_found) return box;
    CropBox out = box;
    out.top = std::max(out.top, rows.top_inset);
    // The lower row's clearance can exceed the raster's height; the edge then
    // stops at 0 instead of wrapping.
    const std::uint64_t clear_bottom =
        raster.height > rows.bottom_inset ? raster.height - rows.bottom_inset : 0;
    out.bottom = std::min(out.bottom, clear_bottom);
    return out;
}

}  // namespace kestrine
