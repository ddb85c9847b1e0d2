// The square-frame search: a square ("6x6") frame in a landscape preview of a
// medium-format strip, bounded above and below by the film border and left
// and right by the bright gaps to the neighbouring frames. It works on the
// unrotated raster: the border lines give the frame height and the tilt, gap
// lines one frame height apart give the sides, and the box is scored like
// any frame candidate. Three tests then judge whether the scene really is a
// strip of square frames: further gaps spaced like a wider frame, rows of
// perforation holes beside one side only, and a perforation band through the
// frame.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "frame_candidate.hpp"

#include <optional>

namespace kestrine {

// One candidate, listed and chosen, accepted or found but not accepted; the
// candidate count is the number of gap pairs considered and one angle is
// evaluated. None for a context with a perforation prior, a raster below 180
// rows or with a width/height ratio outside [1.2, 1.9], and whenever the
// borders, the gaps, the tilt, the texture or the perforation rows do not
// fit a square frame. `max_angle` bounds the rotation in degrees (its sign is
// ignored). Reads the context, changes nothing in it.
std::optional<FormatResult> detect_square_frame(const DetectContext& context, double max_angle);

}  // namespace kestrine
