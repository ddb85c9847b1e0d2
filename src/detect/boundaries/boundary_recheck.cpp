/*
 * Walks the four edges of a rebuilt box and compares each refitted line, at its inner end, with
 * the box's own coordinate. The first failing edge decides the outcome, and only a failing fit
 * fills in the mismatch.
 */
#include "detect/boundaries/boundary_recheck.hpp"

#include <cmath>

namespace kestrine {

namespace {

constexpr double kMostTilt = 1.0;      // degrees
constexpr double kMostDistance = 4.0;  // pixels
constexpr double kClearStep = 0.5;

// The end of the fitted line nearer the inside of the box.
double inner_end(std::size_t edge, const EdgeFit& f) {
    // Inward means larger coordinates for left and top, smaller for right and bottom: left ends at
    // 40.0 and 42.5 give 42.5.
    switch (edge) {
        case kEdgeLeft: return std::fmax(f.p0.x, f.p1.x);
        case kEdgeRight: return std::fmin(f.p0.x, f.p1.x);
        case kEdgeTop: return std::fmax(f.p0.y, f.p1.y);
        default: return std::fmin(f.p0.y, f.p1.y);
    }
}

std::uint64_t box_coordinate(std::size_t edge, const FrameCandidate& box) {
    switch (edge) {
        case kEdgeLeft: return box.left;
        case kEdgeRight: return box.right;
        case kEdgeTop: return box.top;
        default: return box.bottom;
    }
}

}  // namespace

RecheckOutcome recheck_edges(const FrameCandidate& box, const EdgeFits& fits,
                             const EdgeFlags& vouched, const EdgeSupports& supports) {
    bool faint_edge_passed = false;
    for (std::size_t edge = 0; edge < fits.size(); ++edge) {
        if (const std::optional<EdgeFit>& f = fits[edge]) {
            const double fitted = inner_end(edge, *f);
            const std::uint64_t coordinate = box_coordinate(edge, box);
            // Both limits are inclusive: against a box edge at 150, a fit at 146.0 passes and one
            // at 145.0 fails.
            if (std::fabs(f->angle) > kMostTilt ||
                std::fabs(fitted - static_cast<double>(coordinate)) > kMostDistance) {
                return {false, RecheckMismatch{edge, fitted, coordinate, f->angle}};
            }
            continue;
        }
        if (vouched[edge]) continue;
        // All edges share this one allowance, which vouched edges do not use up. The negated
        // comparison also rejects a NaN support.
        if (faint_edge_passed || !(supports[edge] >= kClearStep)) return {false, std::nullopt};
        faint_edge_passed = true;
    }
    return {true, std::nullopt};
}

}  // namespace kestrine
