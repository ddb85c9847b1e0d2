#include "detect/scoring/candidate_keep.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

constexpr double kAnglePenalty = 0.0015;   // per degree of rotation
constexpr double kDuplicateOverlap = 0.97;  // intersection over union

std::uint64_t area(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                   std::uint64_t bottom) {
    if (right < left || bottom < top) return 0;
    return (right - left) * (bottom - top);
}

}  // namespace

double search_priority(double confidence, double angle_degrees) {
    return confidence - kAnglePenalty * std::fabs(angle_degrees);
}

bool duplicate_boxes(const BoxEdges& a, const BoxEdges& b) {
    const std::uint64_t intersection =
        area(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom));
    // The intersection lies inside both boxes (and is empty when either has
    // a negative side), so the union never wraps below zero.
    const std::uint64_t united =
        area(a.left, a.top, a.right, a.bottom) + area(b.left, b.top, b.right, b.bottom) -
        intersection;
    if (united == 0) return false;
    return static_cast<double>(intersection) / static_cast<double>(united) > kDuplicateOverlap;
}

bool KeptCandidates::duplicates(const BoxEdges& box) const {
    return std::any_of(kept_.begin(), kept_.end(),
                       [&](const FrameCandidate& k) { return duplicate_boxes(box_of(k), box); });
}

bool KeptCandidates::keep(const FrameCandidate& c) {
    if (full() || duplicates(box_of(c))) return false;
    kept_.push_back(c);
    return true;
}

}  // namespace kestrine
