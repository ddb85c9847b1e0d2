/*
 * Decides whether a format is still worth fitting by comparing each listed candidate with the
 * prior score, using the cached verdict where there is one and an upper estimate otherwise.
 */
#include "detect/detection/prior_pruning.hpp"

#include "detect/detection/aspect_rescore.hpp"
#include "detect/detection/finish_candidate.hpp"
#include "detect/scoring/confidence.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <optional>

namespace kestrine {

bool reaches_prior(const DetectContext& context, const BoundaryCache& cache,
                   const FrameCandidate& c, std::span<const double> ratios, double prior_score) {
    const auto it = cache.find(box_key(c));
    if (it != cache.end()) {
        const BoundaryCheck& k = it->second;
        const FrameCandidate finished = finished_scores(context, c, k);
        // An invalid verdict rules the candidate out whatever its score; a valid one is estimated
        // on the fitted edges, not the listed ones.
        return k.valid &&
               !total_less(prior_estimate(finished, k.left, k.top, k.right, k.bottom, ratios),
                           prior_score);
    }
    EdgeSupports full{1.0, 1.0, 1.0, 1.0};
    const double u = combine_confidence(c, full, std::nullopt);
    // The last 0.12 is granted in full: u = 0.80 gives 0.704 + 0.12 = 0.824, before the aspect
    // shortfall is added back.
    const double mixed = std::clamp(0.88 * u + 0.12, 0.0, 1.0);
    const double best = std::clamp(mixed + (1.0 - c.aspect) * kAspectConfidenceWeight, 0.0, 1.0);
    return !total_less(best, prior_score);
}

void prune_by_prior(const DetectContext& context, const BoundaryCache& cache,
                    std::span<const FormatSpec> formats, std::span<FormatCandidates> candidates,
                    double prior_score) {
    for (std::size_t f = 0; f < candidates.size(); ++f) {
        std::vector<FrameCandidate>& list = candidates[f].shortlist;
        if (list.empty()) continue;
        // One candidate that reaches the score keeps the whole list, weaker ones included.
        const bool kept = std::any_of(list.begin(), list.end(), [&](const FrameCandidate& c) {
            return reaches_prior(context, cache, c, formats[f].ratios, prior_score);
        });
        if (!kept) list.clear();
    }
}

}  // namespace kestrine
