// Fits the boundary of every short-listed box once, however many formats
// want it, and only while it can still matter: boxes are grouped by their
// BoxKey, and a group is skipped when, for every format that wants it, even
// perfect edge supports could not lift its candidate above the best finished
// score that format has already reached. Boxes already in the boundary cache
// (fitted in an earlier pass) are finished from it and only raise those best
// scores. The verdicts go into the cache, and each short list keeps only the
// boxes that now have one.
//
// The groups are fitted on the worker pool when the context's parallel flag
// is set; the best scores are atomic maxima that groups read while others
// raise them, so which groups are skipped depends on the order of completion
// (in plain loops the groups run in order). With tracing on nothing is
// skipped, cached boxes raise nothing and no short list is narrowed, so the
// trace shows every box's fit.
#pragma once

#include "detect/boundaries/boundary_check.hpp"
#include "detect/detection/boundary_cache.hpp"
#include "detect/detection/box_key.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/detection/multi_format_detector.hpp"
#include "frame_candidate.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrine {

// One best score per format, raised concurrently. Only positive finite
// reals are stored, so their bit patterns order like the reals; every cell
// starts at the pattern of 0.0.
class FormatBest {
public:
    explicit FormatBest(std::size_t formats) : cells_(formats) {}

    // 0.0 while nothing was raised.
    double get(std::size_t format) const;
    // Raises the cell to x when x is positive, finite and larger.
    void raise(std::size_t format, double x);

private:
    std::vector<std::atomic<std::uint64_t>> cells_;
};

// The (format, candidate) pairs that share one box, in the order met.
struct BoxGroup {
    BoxKey key;  // the first member's
    std::vector<std::pair<std::size_t, FrameCandidate>> members;
};

struct GroupResult {
    BoxKey key;
    std::optional<BoundaryCheck> check;  // absent when the group was skipped
};

// Whether the member cannot beat its format's best: the best is set, the
// member's confidence with full supports and its capped confidence are both
// below it (all finite).
bool member_prunable(const FrameCandidate& c, double format_best);

// The group's verdict, or none when pruning (tracing off) skips it; with
// tracing off, every member raises its format's best with its finished
// score.
GroupResult evaluate_candidate_group(const DetectContext& context, const BoxGroup& group,
                                     FormatBest& best, bool tracing, double max_angle);

// Groups the short-listed boxes, evaluates the groups, stores the verdicts
// in the cache and (tracing off) narrows the short lists to cached boxes.
void evaluate_box_groups(const DetectContext& context, std::span<FormatCandidates> candidates,
                         BoundaryCache& cache, bool tracing, double max_angle);

}  // namespace kestrine
