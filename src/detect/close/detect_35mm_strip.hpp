// The close-range 35 mm detector: a landscape preview filled mostly by one
// frame of a 35 mm strip. It fits the frame in one of three ways: from the
// perforation prior's film-base level, from dark film borders above and below
// the frame, or from brightness levels read at the image sides; the perforation
// bands then have the last word. Reads the context, changes nothing in it.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "frame_candidate.hpp"

#include <optional>

namespace kestrine {

// A result holding exactly one accepted candidate, or none. Only rasters at
// least 600 x 350 with a width/height ratio in [1.35, 1.7] are examined.
// `max_rotation` bounds the frame's rotation in degrees (its sign is ignored).
std::optional<FormatResult> detect_35mm_strip(const DetectContext& context, double max_rotation);

}  // namespace kestrine
