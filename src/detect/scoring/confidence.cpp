#include "detect/scoring/confidence.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

bool near_line(std::uint64_t position, double line, double margin) {
    return std::fabs(static_cast<double>(position) - line) <= margin;
}

// fmax, not std::max: a support that is not a number is raised too.
void vouch(double& support) { support = std::fmax(support, 0.5); }

}  // namespace

bool any_weak_support(const EdgeSupports& supports) {
    return std::any_of(supports.begin(), supports.end(),
                       [](double s) { return s < kWeakSupport; });
}

double combine_confidence(const FrameCandidate& c, EdgeSupports& supports,
                          const std::optional<PerforationPrior>& prior) {
    if (prior) {
        // Supports are ordered left, right, top, bottom.
        if (prior->vertical) {
            if (near_line(c.left, prior->low, prior->margin)) vouch(supports[0]);
            if (near_line(c.right, prior->high, prior->margin)) vouch(supports[1]);
        } else {
            if (near_line(c.top, prior->low, prior->margin)) vouch(supports[2]);
            if (near_line(c.bottom, prior->high, prior->margin)) vouch(supports[3]);
        }
    }

    const double components = 0.18 * c.edge + 0.18 * c.aspect + 0.10 * c.center +
                              0.08 * c.area + 0.06 * c.texture + 0.08 * c.symmetry +
                              0.16 * c.inside_outside_contrast + 0.10 * c.edge_support +
                              0.06 * c.edge_continuity;
    const double mean_support = (supports[0] + supports[1] + supports[2] + supports[3]) / 4.0;
    double confidence = 0.65 * components + 0.35 * mean_support;
    // fmin, not std::min: the cap holds for a confidence that is not a
    // number as well.
    if (any_weak_support(supports)) confidence = std::fmin(confidence, 0.45);
    return confidence;
}

}  // namespace kestrine
