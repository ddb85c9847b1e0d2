// The rebate search. A box fitted to the outer edge of the film strip
// instead of the picture edge carries a band of rebate (the unexposed film
// border) along one or more edges: an even band whose brightness differs
// from the picture behind it. `find_rebate` scans inward from each edge for
// the depth where such a band ends and moves the edge there, and reports per
// edge the rebate's polarity: +1 brighter than the picture, -1 darker, 0
// none. A lone dark band is more likely a dark picture border than rebate,
// so its trim is kept only when another edge is dark too or every edge is
// dark or rimmed (sits right on a dark surround). Two opposite trims that
// would meet or cross are both dropped, so a proper box stays proper. Reads
// a nearest view of the raster at the candidate's angle; never fails.
#pragma once

#include "detect/boundaries/box_edges.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

struct RebateResult {
    FrameCandidate candidate;    // the input with only the box possibly trimmed
    EdgePolarities polarities{};  // left, right, top, bottom
};

// `overlong` flags the edges across the film of a box longer than a frame
// along it; their bands may be uneven as long as the step is strong and
// nearly everywhere. `base` is the film-base brightness of the perforation
// prior: a bright band darker than the base is not rebate.
// With tracing on, writes the accepted depths' lines (every examined depth's
// when KESTRINE_TRACE_ALL is present, looked up at each call) and the result
// line; the lines never change the result.
RebateResult find_rebate(const FrameCandidate& candidate, const LumaRaster& raster,
                         const EdgeFlags& overlong, std::optional<double> base);

// Where one search's trace lines go: nowhere when `write` is empty; else the
// result line and the accepted depths' lines, or with `every_depth` the line
// of every examined depth.
struct RebateTraceSink {
    std::function<void(std::string_view)> write;
    bool every_depth = false;
};

RebateResult find_rebate(const FrameCandidate& candidate, const LumaRaster& raster,
                         const EdgeFlags& overlong, std::optional<double> base,
                         const RebateTraceSink& trace);

// The measurements of one examined depth.
struct RebateDepth {
    double om = 0.0;        // mean of the band 3 pixels outward
    double im = 0.0;        // mean of the band 3 pixels inward
    double os = 0.0;        // spread of the outer band about its trend
    double ins = 0.0;       // spread of the inner band about its mean
    double delta = 0.0;     // mean clamped step, outer minus inner, times pol
    double fraction = 0.0;  // share of positions with a step of pol's sign
    int pol = 1;
    bool plateau = false;
    bool flat = false;
    bool base_bright = false;
    bool accepted = false;
};

// "rebate (l,t)-(r,b) edge 0 offset 4: om=... accepted=..." for the box as
// passed in.
std::string rebate_depth_trace_text(const FrameCandidate& box, std::size_t edge,
                                    std::uint64_t depth, const RebateDepth& d);

// "rebate result (l,t)-(r,b) -> (l,t)-(r,b) polarities=[...] rim=[...]"
std::string rebate_result_trace_text(const FrameCandidate& before, const FrameCandidate& after,
                                     const EdgePolarities& polarities, const EdgeFlags& rim);

}  // namespace kestrine
