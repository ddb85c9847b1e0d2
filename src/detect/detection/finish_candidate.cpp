/*
 * Turns a boundary verdict into a scored candidate and decides whether it stays accepted.
 * finish_candidate first has finished_scores merge template and check, then lets band_across_frame
 * overrule an acceptance, and caps the confidence last, so that the cap sees the final state.
 * prior_estimate works on a candidate that has already been through this.
 */
#include "detect/detection/finish_candidate.hpp"

#include "detect/detection/aspect_rescore.hpp"
#include "detect/scoring/confidence.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

// The distance between two edges as a real; an inverted pair counts 0.
double span(std::uint64_t low, std::uint64_t high) {
    // The edges are unsigned, so subtracting an inverted pair would wrap to a huge length.
    return high > low ? static_cast<double>(high - low) : 0.0;
}

}  // namespace

FrameCandidate finished_scores(const DetectContext& context, const FrameCandidate& template_c,
                               const BoundaryCheck& check) {
    FrameCandidate c = template_c;
    c.left = check.left;
    c.top = check.top;
    c.right = check.right;
    c.bottom = check.bottom;
    c.angle = check.angle;
    c.state = check.valid ? kStateAccepted : kStateNotAccepted;
    // The box and angle are already replaced, so the new confidence is combined for the fitted
    // box. Without supports the template's confidence stays.
    if (check.supports) {
        EdgeSupports supports = *check.supports;
        c.confidence = combine_confidence(c, supports, context.prior);
    }
    return c;
}

// A tilted edge drifts sideways by half the box's length times the tangent on either side of its
// middle. At 2 degrees and a height of 1000 that is about 17.5, plus 2 gives 19.5: with left 100
// and right 800, a vertical band counts if its middle lies strictly between about 119.5 and 780.5.
bool band_across_frame(const DetectContext& context, const FrameCandidate& c) {
    const double t = std::fabs(std::tan(deg_to_rad(c.angle)));
    for (const PerforationBand& b : context.bands) {
        const double m = static_cast<double>(b.start + b.end) / 2.0;
        if (b.vertical) {
            const double r = span(c.top, c.bottom) / 2.0 * t + 2.0;
            if (static_cast<double>(c.left) + r < m && m < static_cast<double>(c.right) - r) {
                return true;
            }
        } else {
            const double r = span(c.left, c.right) / 2.0 * t + 2.0;
            if (static_cast<double>(c.top) + r < m && m < static_cast<double>(c.bottom) - r) {
                return true;
            }
        }
    }
    return false;
}

FrameCandidate finish_candidate(const DetectContext& context, const FrameCandidate& template_c,
                                const BoundaryCheck& check) {
    FrameCandidate c = finished_scores(context, template_c, check);
    if (c.state == kStateAccepted && band_across_frame(context, c)) c.state = kStateNotAccepted;
    // std::fmin prefers the number, so a confidence that is not a number becomes the cap.
    if (c.state != kStateAccepted) c.confidence = std::fmin(c.confidence, kUnacceptedCap);
    return c;
}

double prior_estimate(const FrameCandidate& finished, std::uint64_t left, std::uint64_t top,
                      std::uint64_t right, std::uint64_t bottom, std::span<const double> ratios) {
    // These are the weights of validate_format_result with a support of 1: a confidence of 0.8
    // gives 0.704 + 0.12 = 0.824. An angle of 2 degrees later costs 0.003.
    const double mixed = std::clamp(0.88 * finished.confidence + 0.12, 0.0, 1.0);
    return aspect_rescore(mixed, left, top, right, bottom, finished.aspect, ratios) -
           0.0015 * std::fabs(finished.angle);
}

}  // namespace kestrine
