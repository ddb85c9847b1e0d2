// The kept list of a per-angle search and what it is judged by:
// - the priority of a candidate, its confidence less 0.0015 per degree of
//   rotation, so that of two equally confident frames the less turned one
//   wins;
// - the duplicate test: two boxes overlapping by more than 97 % of their
//   union stand for the same frame, and only the first of them is kept.
#pragma once

#include "frame_candidate.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrine {

// confidence - 0.0015 x |angle|.
double search_priority(double confidence, double angle_degrees);

struct BoxEdges {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
};

inline BoxEdges box_of(const FrameCandidate& c) { return {c.left, c.top, c.right, c.bottom}; }

// Intersection over union above 0.97, in unsigned 64-bit areas (a box with a
// negative width or height has area 0); a pair whose union is 0 is no
// duplicate.
bool duplicate_boxes(const BoxEdges& a, const BoxEdges& b);

// At most 12 mutually distinct candidates, in the order they were kept.
class KeptCandidates {
public:
    static constexpr std::size_t kLimit = 12;

    bool empty() const { return kept_.empty(); }
    bool full() const { return kept_.size() >= kLimit; }
    // The first kept candidate; the list must not be empty.
    const FrameCandidate& first() const { return kept_.front(); }
    double first_priority() const { return search_priority(first().confidence, first().angle); }

    // Whether the box duplicates a kept candidate.
    bool duplicates(const BoxEdges& box) const;
    // Appends the candidate unless the list is full or it duplicates a kept
    // one; returns whether it was appended.
    bool keep(const FrameCandidate& c);

    const std::vector<FrameCandidate>& candidates() const { return kept_; }
    std::vector<FrameCandidate> release() { return std::move(kept_); }

private:
    std::vector<FrameCandidate> kept_;
};

}  // namespace kestrine
