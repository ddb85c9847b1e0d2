// The best-first search of one format's ranked rectangles at one angle.
// Rectangles are scored cheaply first; incomplete candidates rank by their
// confidence with the costly terms still counted as 1.0, an upper bound of
// their final confidence, so only those that stay competitive are measured
// completely, and the first complete candidate to reach the top of the heap
// is the best. The search keeps at most 12 mutually distinct candidates and
// chooses the most confident complete one.
//
// A search that is not broad and has seen a strong candidate (confidence
// 0.65 or more) among the first 100 ranks looks no further than them: it is
// cut, and reports so, so that a broad search can later cover the rest.
#pragma once

#include "detect/ranking/ranked_list.hpp"
#include "detect/scoring/candidate_scorer.hpp"
#include "frame_candidate.hpp"

namespace kestrine {

struct FormatSearchOutcome {
    // candidates: the kept list in the order kept; chosen: state kStateNone
    // when no rectangle was scored completely; candidate_count: the ranked
    // list's `considered`; evaluated_angle_count: 1 when covered, else 0.
    FormatResult result;
    bool covered = false;  // every ranked rectangle was within reach
};

// Searches `ranked` with the scoring context of its format and angle (the
// context's memo serves, and is extended by, every format of the angle).
FormatSearchOutcome search_format(ScoringContext& scoring, const RankedList& ranked, bool broad);

}  // namespace kestrine
