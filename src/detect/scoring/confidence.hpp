// The one confidence that every detector compares: nine component scores of
// a candidate, weighted
//   0.18 edge + 0.18 aspect + 0.10 center + 0.08 area + 0.06 texture
//   + 0.08 symmetry + 0.16 inside/outside contrast + 0.10 edge support
//   + 0.06 edge continuity
// (stability is not used), blended 65 : 35 with the mean of the four edge
// step supports. A box with any edge that shows almost no step (support
// below 0.15) is not a believable frame however well it scores otherwise,
// so its confidence is capped at 0.45. An edge that lies on a line of the
// 35 mm perforation prior is vouched for by the film's geometry and counts
// at least 0.5, even where the picture gives it no visible step.
//
// Without a prior it is the plain blend; a grader of a candidate whose
// costly terms are still unknown gets an upper bound of its final confidence
// by setting them to 1.0.
#pragma once

#include "detect/scoring/edge_support.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "frame_candidate.hpp"

#include <optional>

namespace kestrine {

// Edge supports below this mark an edge without a step.
inline constexpr double kWeakSupport = 0.15;

// True when some support lies below kWeakSupport.
bool any_weak_support(const EdgeSupports& supports);

// The confidence of `candidate` with the supports (left, right, top,
// bottom). With a prior, the supports of the edges lying on its lines (left
// and right for a vertical prior, top and bottom otherwise, within the
// prior's margin of `low` and `high`) are first raised to at least 0.5, in
// the caller's array.
double combine_confidence(const FrameCandidate& candidate, EdgeSupports& supports,
                          const std::optional<PerforationPrior>& prior);

}  // namespace kestrine
