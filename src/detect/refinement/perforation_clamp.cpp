#include "detect/refinement/perforation_clamp.hpp"

namespace kestrine {

// Stand-in until the perforation rows are looked for: the box as it is when
// no rows are found.
CropBox clamp_to_perforation_rows(const CropBox& box, const FrameCandidate&,
                                  const LumaRaster&) {
    return box;
}

}  // namespace kestrine
