/*
 * Compares box edges with the two lines of an optional perforation prior and returns one flag per
 * edge. Both functions choose the edge pair by the prior's orientation and share one inclusive
 * margin test; without a prior the flags stay all false.
 */
#include "detect/boundaries/prior_edges.hpp"

#include <cmath>
#include <cstdint>

namespace kestrine {

namespace {

// Frames are 36 mm long along the film; 37.5 mm leaves room for a loose fit
// before a box counts as running into its neighbours.
constexpr double kLongestFrameMm = 37.5;

bool on_line(std::uint64_t position, double line, double margin) {
    return std::fabs(static_cast<double>(position) - line) <= margin;
}

// Zero for an inverted box, whose unsigned difference would wrap to a huge length and pass for
// overlong.
std::uint64_t length(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

}  // namespace

EdgeFlags vouched_edges(const FrameCandidate& box, const std::optional<PerforationPrior>& prior) {
    EdgeFlags v{};
    if (!prior) return v;
    if (prior->vertical) {
        v[kEdgeLeft] = on_line(box.left, prior->low, prior->margin);
        v[kEdgeRight] = on_line(box.right, prior->high, prior->margin);
    } else {
        v[kEdgeTop] = on_line(box.top, prior->low, prior->margin);
        v[kEdgeBottom] = on_line(box.bottom, prior->high, prior->margin);
    }
    return v;
}

EdgeFlags overlong_edges(const FrameCandidate& box, const std::optional<PerforationPrior>& prior) {
    EdgeFlags v{};
    if (!prior) return v;
    // With scale_rows at 10 the limit is 375 pixels; the strict comparison lets a box of exactly
    // 375 pass and flags one of 376.
    const double longest = kLongestFrameMm * prior->scale_rows;
    if (prior->vertical) {
        if (on_line(box.left, prior->low, prior->margin) &&
            on_line(box.right, prior->high, prior->margin) &&
            static_cast<double>(length(box.top, box.bottom)) > longest) {
            v[kEdgeTop] = true;
            v[kEdgeBottom] = true;
        }
    } else if (on_line(box.top, prior->low, prior->margin) &&
               on_line(box.bottom, prior->high, prior->margin) &&
               static_cast<double>(length(box.left, box.right)) > longest) {
        v[kEdgeLeft] = true;
        v[kEdgeRight] = true;
    }
    return v;
}

}  // namespace kestrine
