// Where the four edges of a candidate box really lie. The rectangle searches
// only know whole-pixel lines of a rotated raster; `fit_edge_lines` samples
// the brightness step across each edge at regular positions along it, keeps
// the positions with a clear step near the box edge, and fits a straight
// line through them by a robust pair-and-inlier search (for a gently bowed
// edge the chord of a parabola, moved inward to its apex when it bows into
// the box). An edge whose step is not found along most of its length has no
// fit. Read through a bilinear view of the raster at the candidate's angle,
// with `fill` outside the raster. Never fails.
#pragma once

#include "detect/boundaries/box_edges.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <array>
#include <optional>

namespace kestrine {

// A point (x = column, y = row) of the view rotated by the candidate's angle.
struct EdgePoint {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const EdgePoint&) const = default;
};

struct EdgeFit {
    // Degrees against the box edge, in the rotated view: positive for a left
    // or right edge whose column grows downward and for a top or bottom edge
    // whose row shrinks to the right.
    double angle = 0.0;
    // The line at the start and the end of the edge's span: (line column,
    // box top) and (line column, box bottom) for a left or right edge;
    // (box left, line row) and (box right, line row) for a top or bottom
    // edge. Not rounded.
    EdgePoint p0;
    EdgePoint p1;

    bool operator==(const EdgeFit&) const = default;
};

// Left, right, top, bottom.
using EdgeFits = std::array<std::optional<EdgeFit>, 4>;

// Fits the edges of the candidate's box (only its box and angle are read).
// A non-zero polarity fixes the edge's step direction and narrows the search
// to 5 pixels around it: the rebate search has just moved that edge onto a
// rebate's inner border and knows which way the step goes.
EdgeFits fit_edge_lines(const FrameCandidate& candidate, const LumaRaster& raster,
                        const EdgePolarities& polarities, double fill);

}  // namespace kestrine
