// The score by which the multi-format detector compares candidates: the
// confidence less 0.0015 per degree of rotation, the same priority the
// per-angle search keeps its candidates by. Scores are compared by the IEEE
// total order.
#pragma once

#include "detect/scoring/candidate_keep.hpp"
#include "frame_candidate.hpp"

namespace kestrine {

inline double candidate_score(const FrameCandidate& c) {
    return search_priority(c.confidence, c.angle);
}

}  // namespace kestrine
