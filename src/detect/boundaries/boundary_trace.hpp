// The trace lines of the boundary fit: what the edges of a seed box fitted
// to, and why a rebuilt box was found invalid by the mask ring or the
// recheck.
#pragma once

#include "detect/boundaries/boundary_recheck.hpp"
#include "detect/boundaries/box_edges.hpp"
#include "detect/boundaries/edge_line_fit.hpp"
#include "detect/scoring/edge_support.hpp"
#include "frame_candidate.hpp"

#include <string>

namespace kestrine {

// "fits (l,t)-(r,b) a=0.00 rebate=[0, 0, 0, 0] vouched=[false, ...]
// seed=[0.75, ...]: [None, Some((0.25, [(40.0, 28.0), (40.0, 133.0)])), ...]"
// with the seed box and angle, the polarities, the vouched flags, the seed
// supports to two decimals and each fit's angle to two decimals with its
// end points to whole pixels (rounded half away from zero).
std::string boundary_fits_trace_text(const FrameCandidate& seed, const EdgePolarities& polarities,
                                     const EdgeFlags& vouched, const EdgeSupports& seed_supports,
                                     const EdgeFits& fits);

// "mask ring (l,t)-(r,b) -> invalid"
std::string mask_ring_trace_text(const FrameCandidate& box);

// "recheck (l,t)-(r,b) edge 1: fitted 145.0 vs 150 angle 0.00 -> invalid"
std::string recheck_trace_text(const FrameCandidate& box, const RecheckMismatch& mismatch);

}  // namespace kestrine
