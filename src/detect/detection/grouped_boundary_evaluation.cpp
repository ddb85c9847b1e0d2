/*
 * Turns the formats' short lists into boundary fits shared through the cache. Candidates are first
 * collected by box key while cached boxes set the formats' best scores; the groups are then
 * evaluated, possibly in parallel, reading and raising those scores; finally the verdicts are
 * stored and the lists narrowed. The cache is written only after all groups are done, so the
 * workers need no lock for it.
 */
#include "detect/detection/grouped_boundary_evaluation.hpp"

#include "detect/boundaries/boundary_fit.hpp"
#include "detect/detection/candidate_score.hpp"
#include "detect/detection/finish_candidate.hpp"
#include "detect/scoring/confidence.hpp"
#include "worker_pool.hpp"

#include <bit>
#include <cmath>
#include <unordered_map>

namespace kestrine {

double FormatBest::get(std::size_t format) const {
    return std::bit_cast<double>(cells_[format].load());
}

void FormatBest::raise(std::size_t format, double x) {
    if (!(x > 0.0) || !std::isfinite(x)) return;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    std::atomic<std::uint64_t>& cell = cells_[format];
    std::uint64_t seen = cell.load();
    // A failed exchange reloads `seen`, so the loop ends once x is stored or the cell holds at
    // least x.
    while (seen < bits && !cell.compare_exchange_weak(seen, bits)) {
    }
}

bool member_prunable(const FrameCandidate& c, double format_best) {
    if (format_best == 0.0) return false;
    EdgeSupports full{1.0, 1.0, 1.0, 1.0};
    const double u = combine_confidence(c, full, std::nullopt);
    if (!std::isfinite(u) || !std::isfinite(format_best) || !std::isfinite(c.confidence) ||
        !std::isfinite(c.angle)) {
        return false;
    }
    // Both comparisons are strict because the refined choice takes the later of equal scores, so a
    // possible tie must still be fitted. With a best of 0.80, a bound of 0.80 keeps the member.
    return u < format_best && std::fmin(c.confidence, kUnacceptedCap) < format_best;
}

GroupResult evaluate_candidate_group(const DetectContext& context, const BoxGroup& group,
                                     FormatBest& best, bool tracing, double max_angle) {
    if (!tracing) {
        bool all_prunable = true;
        // One member that can still win keeps the whole group. Bests only rise, so a member pruned
        // against an older value stays prunable.
        for (const auto& [f, c] : group.members) {
            if (!member_prunable(c, best.get(f))) {
                all_prunable = false;
                break;
            }
        }
        if (all_prunable) return {group.key, std::nullopt};
    }
    const BoundaryCheck check = fit_and_validate_boundary(
        group.members.front().second, context.raster, true, EdgePolarities{}, context.prior,
        max_angle, context.border_median);
    if (!tracing) {
        for (const auto& [f, c] : group.members) {
            best.raise(f, candidate_score(finish_candidate(context, c, check)));
        }
    }
    return {group.key, check};
}

void evaluate_box_groups(const DetectContext& context, std::span<FormatCandidates> candidates,
                         BoundaryCache& cache, bool tracing, double max_angle) {
    FormatBest best(candidates.size());
    std::vector<BoxGroup> groups;
    std::unordered_map<BoxKey, std::size_t, BoxKeyHash> group_of;
    for (std::size_t f = 0; f < candidates.size(); ++f) {
        for (const FrameCandidate& c : candidates[f].shortlist) {
            const BoxKey key = box_key(c);
            const auto cached = cache.find(key);
            if (cached != cache.end()) {
                if (!tracing) {
                    best.raise(f, candidate_score(finish_candidate(context, c, cached->second)));
                }
                continue;
            }
            // groups.size() is the index a new group will get; a key met before keeps its first
            // index.
            const auto [it, opened] = group_of.try_emplace(key, groups.size());
            if (opened) groups.push_back(BoxGroup{key, {}});
            groups[it->second].members.emplace_back(f, c);
        }
    }

    const std::vector<GroupResult> results =
        parallel_map<GroupResult>(groups.size(), context.parallel, [&](std::size_t i) {
            return evaluate_candidate_group(context, groups[i], best, tracing, max_angle);
        });
    for (const GroupResult& r : results) {
        if (r.check) cache.insert_or_assign(r.key, *r.check);
    }

    if (tracing) return;
    // Refinement faults on a box without a verdict, so skipped boxes must go. A skip needs a best
    // raised by another listed box of that format, which is cached, so no list is emptied here.
    for (FormatCandidates& fc : candidates) {
        std::erase_if(fc.shortlist,
                      [&](const FrameCandidate& c) { return !cache.contains(box_key(c)); });
    }
}

}  // namespace kestrine
