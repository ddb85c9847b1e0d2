// The per-angle candidate search: for one photo, one rotation angle and a
// list of film formats, the best frame rectangles of each format at that
// angle. The working raster is turned by the angle (once per call, and only
// when some format has to be searched), profiled and ranked per format, and
// the ranked rectangles go through the best-first search.
//
// Angles are asked for again (by the fine sweep, by the retry pass), so what
// an angle's searches found is remembered in the detection context's memo:
// exhaustive results answer any later request for their format; results
// within the quick pass's angle limit answer requests with the same broad
// flag; and a search cut short keeps its ranked list, profiles and
// rectangle memo for a later search at the angle to resume. The memo's lock
// is held only to take the angle's entry out and to put it back; a broad
// search beyond the quick pass's limit drops it instead, as the broad pass is
// the last to ask for such angles. Two calls at one angle at once each
// search on their own; the entry put back last stays.
//
// The five default formats asked for together, in table order, on a fresh
// angle share one rectangle enumeration.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "scratch_raster.hpp"

#include <span>
#include <vector>

namespace kestrine {

// The angle searched for a requested one: +0.0 for every angle of
// magnitude below 1e-9 (-0.0 included), the angle itself otherwise.
double search_angle(double angle_degrees);

// One result per format, in the order of the formats. `broad` is set in the
// retry pass: every format's search covers its whole ranked list. Never
// fails.
std::vector<FormatResult> evaluate_formats_at_angle(const DetectContext& context,
                                                    std::span<const FormatSpec> specs,
                                                    bool broad, double angle_degrees);

// The search raster of a call at a searched angle: the working raster itself
// at angle 0.0, else the working raster turned by the angle (the border
// median filling what the turn brings in from outside) in the call's scratch
// raster, taken on loan and rotated on first use.
const LumaRaster& raster_for_angle(const DetectContext& context, double searched_angle,
                                   ScratchRaster& rotated);

}  // namespace kestrine
