/*
 * Decides how far a format's refined choice can be trusted and packs it into the format's result.
 * validate_format_result measures how well the choice is found again in the feature records of its
 * angle, through stability_support, and mixes that into the confidence. If it is not found again
 * at all, passes_zero_support_gates decides from the prior, the aspect ratio and the visible edges
 * whether it stays accepted. The final list then puts the validated choice ahead of the pool's
 * best candidates.
 */
#include "detect/detection/format_validation.hpp"

#include "detect/detection/candidate_score.hpp"
#include "detect/detection/shared_angle_features.hpp"
#include "detect/ranking/rank_candidates.hpp"
#include "detect/scoring/edge_support.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string>

namespace kestrine {

namespace {

// A rectangle of a feature raster overlapping the choice by this share of
// their union is the same frame found again.
constexpr double kSameFrameOverlap = 0.86;
// A frame found again with this confidence counts as fully stable.
constexpr double kFullStabilityConfidence = 0.65;
// The ranking sees the same rotation penalty as the per-angle search.
constexpr double kAnglePenalty = 0.0015;
constexpr std::size_t kStabilityRectangles = 5;
// Capped confidence of a candidate that is not accepted.
constexpr double kNotAcceptedCap = 0.59;

std::uint64_t box_area(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                       std::uint64_t bottom) {
    // Boxes that do not meet give an inverted intersection; returning 0 avoids unsigned
    // wrap-around.
    if (right < left || bottom < top) return 0;
    return (right - left) * (bottom - top);
}

// Intersection over union of two boxes; none when the union is empty.
std::optional<double> overlap_ratio(const FrameCandidate& a, const FrameCandidate& b) {
    const std::uint64_t inter =
        box_area(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom));
    // The intersection is contained in both areas, so it is subtracted once to avoid counting it
    // twice. Two 1000 x 600 boxes shifted by 50 along the long side share 570000 of 630000, about
    // 0.905, and count as the same frame; shifted by 100 they reach about 0.818 and do not.
    const std::uint64_t united =
        box_area(a.left, a.top, a.right, a.bottom) + box_area(b.left, b.top, b.right, b.bottom) -
        inter;
    if (united == 0) return std::nullopt;
    return static_cast<double>(inter) / static_cast<double>(united);
}

// The comparison is exact and in order: equal values in another order, or a different number of
// them, do not match.
bool same_ratios(std::span<const double> ratios, std::initializer_list<double> expected) {
    return std::equal(ratios.begin(), ratios.end(), expected.begin(), expected.end());
}

bool is_half_frame(const FormatSpec& spec) {
    // The format is recognised by its numbers, not by a name. A spec whose area norm or ratios are
    // changed no longer matches, and then loses its length range in passes_prior_gate.
    return spec.area_norm == 0.4 && same_ratios(spec.ratios, {0.75, 4.0 / 3.0, 0.6});
}

bool is_35mm(const FormatSpec& spec) {
    return spec.area_norm == 0.43 && same_ratios(spec.ratios, {1.5, 2.0 / 3.0});
}

// Some value of the window from 3 before to 3 after `edge`, clipped to the
// profile, reaches `threshold`.
bool edge_visible(const std::vector<double>& profile, std::uint64_t edge, double threshold) {
    const std::uint64_t first = edge >= 3 ? edge - 3 : 0;
    const std::uint64_t size = profile.size();
    // An edge at 100 reads entries 97 to 103. An edge equal to the profile's size, as a right or
    // bottom border can be, still reads the last three entries; one further out than that by 3 or
    // more reads nothing and is not visible.
    const std::uint64_t end = edge < size ? std::min(size, edge + 4) : size;
    for (std::uint64_t i = first; i < end; ++i) {
        if (profile[i] >= threshold) return true;
    }
    return false;
}

}  // namespace

// Each record contributes its best matching confidence, divided by 0.65 and cut at 1, and the mean
// over the counted records is returned. With three records whose best matches are 0.52, 0.7 and
// none, the shares are 0.8, 1 and 0, so the support is 0.6.
double stability_support(std::uint64_t width, std::uint64_t height, const AngleFeatures& records,
                         const FormatSpec& spec, const FrameCandidate& choice) {
    const double angle = choice.angle;
    const double penalty = kAnglePenalty * std::fabs(angle);
    double sum = 0.0;
    std::size_t counted = 0;
    for (const GradientProfiles& record : records) {
        const RankedList ranked =
            rank_format_candidates(width, height, record, spec, kStabilityRectangles, penalty);
        // A record that ranks no rectangle says nothing about the choice and is left out of the
        // mean. One that ranks rectangles but none on the choice is counted and pulls the mean
        // down.
        if (ranked.rects.empty()) continue;
        ++counted;
        double best = 0.0;
        for (const RankedRect& rect : ranked.rects) {
            const FrameCandidate found =
                score_rectangle(width, height, record, pack_rect(rect), spec, angle);
            if (std::isnan(found.confidence)) continue;
            const std::optional<double> overlap = overlap_ratio(choice, found);
            if (!overlap || !(*overlap >= kSameFrameOverlap)) continue;
            best = std::max(best, found.confidence);
        }
        if (best > 0.0) sum += std::clamp(best / kFullStabilityConfidence, 0.0, 1.0);
    }
    // This also avoids dividing by zero. The caller treats the 0 like a choice that was never
    // found again.
    if (counted == 0) return 0.0;
    return std::clamp(sum / static_cast<double>(counted), 0.0, 1.0);
}

// Accepts a choice that fits the perforation prior: both edges across the film lie on the prior's
// lines, the length along the film suits the format, and its edges are supported. Specs matching
// neither of the two recognised formats fail here.
bool passes_prior_gate(const DetectContext& context, const FormatSpec& spec,
                       const FrameCandidate& choice) {
    if (!context.prior) return false;
    const PerforationPrior& prior = *context.prior;
    const auto on_lines = [&](std::uint64_t low_edge, std::uint64_t high_edge) {
        return std::fabs(static_cast<double>(low_edge) - prior.low) <= prior.margin &&
               std::fabs(static_cast<double>(high_edge) - prior.high) <= prior.margin;
    };
    double length = 0.0;
    if (prior.vertical) {
        if (!on_lines(choice.left, choice.right)) return false;
        // The length is measured in units of the prior's scale, as a real, so an inverted box
        // turns negative and fails. With a scale of 20, a height of 720 gives 36, which fits the
        // 35 to 37.5 range but not the 17 to 19 one.
        length = (static_cast<double>(choice.bottom) - static_cast<double>(choice.top)) /
                 prior.scale_rows;
    } else {
        if (!on_lines(choice.top, choice.bottom)) return false;
        length = (static_cast<double>(choice.right) - static_cast<double>(choice.left)) /
                 prior.scale_rows;
    }
    const bool film_length = (is_half_frame(spec) && length >= 17.0 && length <= 19.0) ||
                             (is_35mm(spec) && length >= 35.0 && length <= 37.5);
    // The raster is consulted only once the length fits.
    return film_length && all_edges_supported(choice, context.raster);
}

bool passes_ratio_gate(const FrameCandidate& choice, const FormatSpec& spec) {
    // This is width over height, so orientation matters: a portrait frame passes only if the spec
    // lists a portrait ratio. A box of 1040 x 700 gives about 1.486, within 1 % of 1.5, and
    // passes; 1100 x 700 gives about 1.571, nearly 5 % off, and fails. A zero height gives no
    // finite ratio and fails too.
    const double ratio = (static_cast<double>(choice.right) - static_cast<double>(choice.left)) /
                         (static_cast<double>(choice.bottom) - static_cast<double>(choice.top));
    return std::any_of(spec.ratios.begin(), spec.ratios.end(),
                       [&](double t) { return std::fabs(ratio / t - 1.0) <= 0.035; });
}

bool passes_window_checks(const AngleFeatures& records, const FrameCandidate& choice) {
    // Fewer than three records is a broken invariant, not a failed check, so it faults instead of
    // returning false. The index reported is the first one absent.
    if (records.size() < 3) {
        fault("index out of bounds: the len is " + std::to_string(records.size()) +
              " but the index is " + std::to_string(records.size()));
    }
    // All four edges must show in each of the first three records; one miss rejects the choice.
    // The threshold follows the record's scale: 0.02 asks for 0.04, while 0.005 falls back to the
    // floor of 0.015.
    for (std::size_t i = 0; i < 3; ++i) {
        const GradientProfiles& p = records[i];
        // max(0.015, ...) keeps the floor should the scale not be a number.
        const double threshold = std::max(0.015, 2.0 * p.scale);
        if (!edge_visible(p.column_profile, choice.left, threshold) ||
            !edge_visible(p.column_profile, choice.right, threshold) ||
            !edge_visible(p.row_profile, choice.top, threshold) ||
            !edge_visible(p.row_profile, choice.bottom, threshold)) {
            return false;
        }
    }
    return true;
}

// The last chance of a choice with no stability. It must already be accepted; then the prior gate
// alone is enough, otherwise the ratio, the window checks and the edge support must all pass. The
// ratio comes first because it is plain arithmetic, while the next check needs the angle's
// records.
bool passes_zero_support_gates(const DetectContext& context, const FormatSpec& spec,
                               const FrameCandidate& choice) {
    if (choice.state != kStateAccepted) return false;
    if (passes_prior_gate(context, spec, choice)) return true;
    if (!passes_ratio_gate(choice, spec)) return false;
    const SharedAngleFeatures records = shared_angle_features(context, choice.angle);
    const AngleFeatures none;
    // Absent records are passed as an empty list, which meets the fault in passes_window_checks.
    if (!passes_window_checks(records ? *records : none, choice)) return false;
    return all_edges_supported(choice, context.raster);
}

std::vector<FrameCandidate> result_candidates(const FrameCandidate& validated,
                                              const std::vector<FrameCandidate>& pool) {
    // The validated choice stays first whatever its score, and it counts towards the limit. Its
    // unvalidated twin in the pool, with the same box and angle, is dropped as a repeat.
    std::vector<FrameCandidate> listed{validated};
    std::vector<FrameCandidate> sorted = pool;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FrameCandidate& a, const FrameCandidate& b) {
                         return total_less(candidate_score(b), candidate_score(a));
                     });
    for (const FrameCandidate& c : sorted) {
        if (listed.size() >= kResultCandidates) break;
        const bool repeated =
            std::any_of(listed.begin(), listed.end(), [&](const FrameCandidate& k) {
                // Boxes must match exactly here, unlike in the short list, so near-equal boxes can
                // appear side by side.
                return k.left == c.left && k.top == c.top && k.right == c.right &&
                       k.bottom == c.bottom && std::fabs(k.angle - c.angle) < 1e-4;
            });
        if (!repeated) listed.push_back(c);
    }
    return listed;
}

std::optional<FormatResult> validate_format_result(const DetectContext& context,
                                                   const FormatSpec& spec,
                                                   const FormatSweep& sweep,
                                                   const std::optional<FrameCandidate>& refined,
                                                   const std::vector<FrameCandidate>& pool,
                                                   bool broad) {
    // No refined choice means no result for the format, even if the sweep kept candidates.
    if (!refined) return std::nullopt;
    FrameCandidate c = *refined;
    // Without broad, a choice that is not accepted skips the measurement and keeps its stability
    // and confidence as they came.
    if (broad || c.state == kStateAccepted) {
        const SharedAngleFeatures records = shared_angle_features(context, c.angle);
        const double support =
            records ? stability_support(context.raster.width, context.raster.height, *records,
                                        spec, c)
                    : 0.0;
        c.stability = support;
        // A confidence of 0.8 with a support of 0.6 becomes 0.072 + 0.704 = 0.776. With no support
        // it drops to 0.704, even if the gates below then keep the choice accepted.
        c.confidence = std::clamp(0.12 * support + 0.88 * c.confidence, 0.0, 1.0);
        // Any support at all (or one that is not a number) leaves the state
        // as the boundary fit set it.
        if (support == 0.0 && !passes_zero_support_gates(context, spec, c)) {
            // With broad set, a choice that arrived unaccepted and has no support also ends here,
            // since the gates reject it at once by its state.
            c.state = kStateNotAccepted;
            c.confidence = std::fmin(c.confidence, kNotAcceptedCap);
        }
    }

    FormatResult result;
    // The list is built from the choice after validation, so its first entry and the chosen
    // candidate agree in state and confidence.
    result.candidates = result_candidates(c, pool);
    result.chosen = c;
    for (const auto& [angle, considered] : sweep.considered_by_angle) {
        result.candidate_count += considered;
    }
    // Counts the angles recorded in the sweep; angles whose search chose nothing were not recorded
    // and add neither here nor to the candidate count.
    result.evaluated_angle_count = sweep.chosen_by_angle.size();
    return result;
}

}  // namespace kestrine
