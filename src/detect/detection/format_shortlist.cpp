/*
 * Flattens the sweep's per-angle lists into one pool, then picks distinct boxes from it greedily,
 * best score first. Because of that order, the member of a group of near-equal boxes that survives
 * is the best-scoring one.
 */
#include "detect/detection/format_shortlist.hpp"

#include "detect/detection/candidate_score.hpp"
#include "detect/scoring/candidate_keep.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

bool duplicates_listed(const std::vector<FrameCandidate>& listed, const FrameCandidate& c) {
    return std::any_of(listed.begin(), listed.end(), [&](const FrameCandidate& k) {
        // Both tests must hold: the same box at angles 0.5 degrees or more apart stays listed
        // twice.
        return std::fabs(c.angle - k.angle) < 0.5 && duplicate_boxes(box_of(k), box_of(c));
    });
}

}  // namespace

std::vector<FrameCandidate> candidate_pool(const FormatSweep& sweep) {
    std::vector<FrameCandidate> pool;
    for (const auto& [a, kept] : sweep.kept_by_angle) {
        pool.insert(pool.end(), kept.begin(), kept.end());
    }
    return pool;
}

std::vector<FrameCandidate> build_shortlist(const std::vector<FrameCandidate>& pool,
                                            std::size_t limit) {
    std::vector<FrameCandidate> sorted = pool;
    // Being stable, the sort leaves equal scores in pool order, which keeps the list reproducible.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FrameCandidate& a, const FrameCandidate& b) {
                         return total_less(candidate_score(b), candidate_score(a));
                     });
    std::vector<FrameCandidate> listed;
    for (const FrameCandidate& c : sorted) {
        if (listed.size() >= limit) break;
        // Comparison is with listed candidates only, so one resembling just a dropped duplicate
        // can still get in.
        if (!duplicates_listed(listed, c)) listed.push_back(c);
    }
    return listed;
}

}  // namespace kestrine
