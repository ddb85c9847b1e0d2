// The last word on a large 35 mm frame that a detector accepted: margins,
// perforation pitch, aspect ratio and the brightness steps along the left and
// right edges must fit a 24 x 36 mm frame. A frame that does not fit loses
// its acceptance; one that is too wide because it runs past the frame's true
// left or right edge onto a dark gap can have that edge moved inward to a
// clean step and be accepted again.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

namespace kestrine {

// Changes the result in place: the chosen candidate's state (accepted to
// found but not accepted, or back), and when the edge is moved its left or
// right edge, which then also replaces the first element of the candidate
// list. A chosen frame that is not accepted, lower than 280 pixels or tilted
// by more than 2.5 degrees is left alone.
void check_35mm_geometry(const LumaRaster& raster, FormatResult& result);

}  // namespace kestrine
