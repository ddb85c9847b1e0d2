/*
 * Finishes every short-listed candidate on its cached boundary verdict and keeps one winner per
 * format. The boundary evaluation must have run before, since it fills the cache and removes the
 * boxes it skipped. Formats are handled independently and only read the cache, so they can run in
 * parallel, each filling its own slot of the result.
 */
#include "detect/detection/refined_choice.hpp"

#include "debug_text.hpp"
#include "detect/detection/candidate_score.hpp"
#include "detect/detection/finish_candidate.hpp"
#include "fault.hpp"
#include "numeric.hpp"
#include "worker_pool.hpp"

namespace kestrine {

namespace {

std::string box_text(const FrameCandidate& c) {
    return "(" + debug_u64(c.left) + "," + debug_u64(c.top) + ")-(" + debug_u64(c.right) + "," +
           debug_u64(c.bottom) + ")";
}

}  // namespace

// The listed box comes before the arrow and the finished one after it. `valid` tells whether the
// finished state is accepted, and `sel` is the score the choice is made by, which is computed
// apart from `conf`.
std::string refine_trace_text(const FormatSpec& spec, const FrameCandidate& listed,
                              const FrameCandidate& refined) {
    DebugList ratios;
    for (double r : spec.ratios) ratios.item(debug_real(r));
    return "refine " + ratios.finish() + ": " + box_text(listed) +
           " a=" + fixed_real(listed.angle, 2) + " conf=" + fixed_real(listed.confidence, 3) +
           " -> " + box_text(refined) + " a=" + fixed_real(refined.angle, 2) +
           " conf=" + fixed_real(refined.confidence, 3) +
           " valid=" + debug_bool(refined.state == kStateAccepted) +
           " sel=" + fixed_real(candidate_score(refined), 3);
}

FrameCandidate refine_candidate(const DetectContext& context, const BoundaryCache& cache,
                                const FormatSpec& spec, const FrameCandidate& candidate,
                                const RefineTraceSink& trace) {
    // The lookup uses the listed candidate's key, the same one the verdict was stored under, not
    // the key of the finished box.
    const auto it = cache.find(box_key(candidate));
    if (it == cache.end()) fault("short-listed box missing from the boundary cache");
    const FrameCandidate refined = finish_candidate(context, candidate, it->second);
    if (trace) trace(refine_trace_text(spec, candidate, refined));
    return refined;
}

std::optional<FrameCandidate> choose_refined_candidate(const DetectContext& context,
                                                       const BoundaryCache& cache,
                                                       const FormatSpec& spec,
                                                       const FormatCandidates& candidates,
                                                       const std::optional<double>& prior_score,
                                                       const RefineTraceSink& trace) {
    if (!candidates.has_result || candidates.shortlist.empty()) return std::nullopt;
    std::optional<FrameCandidate> choice;
    double choice_score = 0.0;
    for (const FrameCandidate& c : candidates.shortlist) {
        const FrameCandidate refined = refine_candidate(context, cache, spec, c, trace);
        const double s = candidate_score(refined);
        // An equal score replaces the earlier choice: for 0.71, 0.80, 0.80 the third candidate
        // wins. choice_score is not read until a choice exists, so its starting 0.0 never
        // competes.
        if (!choice || !total_less(s, choice_score)) {
            choice = refined;
            choice_score = s;
        }
    }
    // The prior is tested on the winner only. If it fails, the format gets no choice, even when a
    // lower-scored candidate would have passed. The list was not empty, so `choice` is set here.
    if (prior_score) {
        const FrameCandidate& c = *choice;
        const bool reaches =
            c.state == kStateAccepted &&
            !total_less(prior_estimate(c, c.left, c.top, c.right, c.bottom, spec.ratios),
                        *prior_score);
        if (!reaches) return std::nullopt;
    }
    return choice;
}

std::vector<std::optional<FrameCandidate>> choose_refined_candidates(
    const DetectContext& context, const BoundaryCache& cache, std::span<const FormatSpec> formats,
    std::span<const FormatCandidates> candidates, const std::optional<double>& prior_score,
    const RefineTraceSink& trace) {
    // The same sink is handed to every format, so in parallel runs it can be called from several
    // workers at once and lines of different formats may interleave.
    return parallel_map<std::optional<FrameCandidate>>(
        formats.size(), context.parallel, [&](std::size_t f) {
            return choose_refined_candidate(context, cache, formats[f], candidates[f], prior_score,
                                            trace);
        });
}

}  // namespace kestrine
