#include "detect/scoring/format_search.hpp"

#include "detect/scoring/candidate_keep.hpp"
#include "numeric.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <queue>
#include <span>
#include <vector>

namespace kestrine {

namespace {

// Ranks a search that is not broad reads before it may stop at a strong
// candidate.
constexpr std::size_t kQuickRanks = 100;
// A complete candidate this confident is strong; until one turns up, an
// incomplete candidate of the first ranks whose bound reaches it is
// completed at once.
constexpr double kStrongConfidence = 0.65;
// Candidates at or below this confidence are weak: a weak edge caps the
// confidence here.
constexpr double kWeakConfidence = 0.45;

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

struct HeapItem {
    double priority;
    std::size_t rank;
};

// The greater priority first under the total order; equal priorities give
// the lower rank first, so the order never depends on the heap's history.
struct PopsLater {
    bool operator()(const HeapItem& a, const HeapItem& b) const {
        const std::strong_ordering c = total_cmp(a.priority, b.priority);
        if (c != 0) return c < 0;
        return a.rank > b.rank;
    }
};

class PriorityHeap {
public:
    bool empty() const { return heap_.empty(); }
    void push(double priority, std::size_t rank) { heap_.push({priority, rank}); }
    HeapItem pop() {
        const HeapItem top = heap_.top();
        heap_.pop();
        return top;
    }

private:
    std::priority_queue<HeapItem, std::vector<HeapItem>, PopsLater> heap_;
};

BoxEdges box_of(const RankedRect& r) { return {r.left, r.top, r.right, r.bottom}; }

class FormatSearch {
public:
    FormatSearch(ScoringContext& scoring, const RankedList& ranked, bool broad)
        : scoring_(scoring),
          rects_(ranked.rects),
          considered_(ranked.considered),
          broad_(broad),
          bound_(search_priority(kWeakConfidence, scoring.angle())),
          count_(ranked.rects.size()),
          slots_(ranked.rects.size(), kNoSlot) {}

    FormatSearchOutcome run() {
        first_pass();
        seed_main_heap();
        if (best_first() && sweep()) drain_low_heap();
        return outcome();
    }

private:
    ScoredCandidate score(std::size_t rank, ScoringMode mode) {
        return score_candidate_cached(scoring_, rects_, rank, mode);
    }

    static double priority(const FrameCandidate& c) {
        return search_priority(c.confidence, c.angle);
    }

    void record(std::size_t rank, const FrameCandidate& c) {
        slots_[rank] = static_cast<std::uint32_t>(evaluated_.size());
        evaluated_.push_back(c);
    }

    // The complete candidate of the rank, or null.
    const FrameCandidate* complete_at(std::size_t rank) const {
        return slots_[rank] == kNoSlot ? nullptr : &evaluated_[slots_[rank]];
    }

    bool below_first_kept(double p) const {
        return !kept_.empty() && total_less(p, kept_.first_priority());
    }

    // Every rank cheaply, the promising ones of the first ranks completely
    // until a strong candidate turns up.
    void first_pass() {
        bool strong = false;
        for (std::size_t m = 0; m < count_; ++m) {
            if (m == kQuickRanks && !broad_ && strong) {
                count_ = kQuickRanks;
                cut_ = true;
                break;
            }
            ScoredCandidate s = score(m, ScoringMode::cheap);
            if (s.candidate.state == kStateNone) continue;
            if (!strong && !broad_ && m < kQuickRanks && !s.complete &&
                s.candidate.confidence >= kStrongConfidence) {
                s = score(m, ScoringMode::complete);
            }
            if (s.complete) {
                record(m, s.candidate);
                if (s.candidate.confidence >= kStrongConfidence) strong = true;
            } else if (s.candidate.confidence > kWeakConfidence) {
                main_.push(priority(s.candidate), m);
            }
        }
    }

    void seed_main_heap() {
        for (std::size_t i = 0; i < count_; ++i) {
            const FrameCandidate* c = complete_at(i);
            if (c != nullptr && total_less(bound_, priority(*c))) main_.push(priority(*c), i);
        }
    }

    // Pops the best bound first, completing candidates one term at a time.
    // Returns whether the search goes on to the sweep.
    bool best_first() {
        while (!main_.empty()) {
            const HeapItem top = main_.pop();
            if (kept_.full() && below_first_kept(top.priority)) return false;
            if (const FrameCandidate* c = complete_at(top.rank)) {
                kept_.keep(*c);
                continue;
            }
            if (below_first_kept(top.priority) && kept_.duplicates(box_of(rects_[top.rank]))) {
                continue;
            }
            const ScoredCandidate s = score(top.rank, ScoringMode::one_more);
            const double p = priority(s.candidate);
            if (s.complete) {
                record(top.rank, s.candidate);
                if (total_less(bound_, p)) main_.push(p, top.rank);
            } else if (s.candidate.confidence > kWeakConfidence || total_less(bound_, p)) {
                main_.push(p, top.rank);
            }
        }
        return !kept_.full();
    }

    // A complete candidate met by the sweep: kept when it reaches the bound,
    // else left for the low heap. Returns whether the search stops.
    bool consider(std::size_t rank) {
        const FrameCandidate& c = *complete_at(rank);
        const double p = priority(c);
        if (total_less(p, bound_)) {
            low_.push(p, rank);
        } else {
            kept_.keep(c);
        }
        return kept_.full() && kept_.first().confidence >= kWeakConfidence;
    }

    // Every rank in order, so that nothing the heap let go of is missed.
    // Returns whether the search goes on to the low heap.
    bool sweep() {
        for (std::size_t i = 0; i < count_; ++i) {
            if (const FrameCandidate* c = complete_at(i)) {
                const double p = priority(*c);
                const std::strong_ordering against_bound = total_cmp(p, bound_);
                if (against_bound > 0) continue;  // the main heap had it
                if (against_bound < 0) {
                    low_.push(p, i);
                } else if (consider(i)) {
                    return false;
                }
                continue;
            }
            if (!kept_.empty() && kept_.first().confidence >= kWeakConfidence &&
                kept_.duplicates(box_of(rects_[i]))) {
                continue;
            }
            const ScoredCandidate s = score(i, ScoringMode::one_more);
            if (s.complete) {
                record(i, s.candidate);
                if (consider(i)) return false;
                continue;
            }
            const double p = priority(s.candidate);
            if (total_less(p, bound_)) {
                low_.push(p, i);
                continue;
            }
            record(i, score(i, ScoringMode::complete).candidate);
            if (consider(i)) return false;
        }
        return true;
    }

    void drain_low_heap() {
        while (!low_.empty()) {
            const HeapItem top = low_.pop();
            if (kept_.full() && below_first_kept(top.priority)) return;
            if (const FrameCandidate* c = complete_at(top.rank)) {
                kept_.keep(*c);
                continue;
            }
            const ScoredCandidate s = score(top.rank, ScoringMode::complete);
            record(top.rank, s.candidate);
            low_.push(priority(s.candidate), top.rank);
        }
    }

    FormatSearchOutcome outcome() {
        FormatSearchOutcome out;
        // The most confident complete candidate; the lowest rank of equals.
        const FrameCandidate* chosen = nullptr;
        for (std::size_t i = 0; i < count_; ++i) {
            const FrameCandidate* c = complete_at(i);
            if (c == nullptr) continue;
            if (chosen == nullptr || total_less(chosen->confidence, c->confidence)) chosen = c;
        }
        if (chosen != nullptr) out.result.chosen = *chosen;
        out.result.candidates = kept_.release();
        out.result.candidate_count = considered_;
        out.result.evaluated_angle_count = cut_ ? 0 : 1;
        out.covered = !cut_;
        return out;
    }

    ScoringContext& scoring_;
    std::span<const RankedRect> rects_;
    std::uint64_t considered_;
    bool broad_;
    double bound_;  // the priority of a candidate of the weak confidence
    std::size_t count_;
    bool cut_ = false;
    // Per rank: the index of its complete candidate in evaluated_, or none.
    std::vector<std::uint32_t> slots_;
    std::vector<FrameCandidate> evaluated_;
    KeptCandidates kept_;
    PriorityHeap main_;
    PriorityHeap low_;
};

}  // namespace

FormatSearchOutcome search_format(ScoringContext& scoring, const RankedList& ranked, bool broad) {
    return FormatSearch(scoring, ranked, broad).run();
}

}  // namespace kestrine
