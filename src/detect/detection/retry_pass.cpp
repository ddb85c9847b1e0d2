/*
 * Runs a format search in two passes and reduces the outcome to one winner. Results and formats
 * are parallel sequences tied by index, so a retried result has to go back into the slot it came
 * from. The normal pass must finish first: its weak results select what is searched again, its
 * confident ones can supply the score to reach, and its cache is handed on. Confidences stay as
 * the passes gave them until the final choice, which overwrites them with re-scored values before
 * comparing.
 */
#include "detect/detection/retry_pass.hpp"

#include "detect/detection/aspect_rescore.hpp"
#include "detect/detection/candidate_score.hpp"
#include "detect/detection/detect_formats.hpp"
#include "detect/scoring/candidate_keep.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "fault.hpp"
#include "numeric.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace kestrine {

namespace {

// A result at least this confident is taken as it is; weaker ones are
// searched again broadly.
constexpr double kConfidentResult = 0.65;

// Every sample equal to the first (a sample that is not a number differs
// from everything, itself included).
bool uniform_raster(const LumaRaster& raster) {
    // An empty raster counts as uniform, so it runs no pass; front() below needs at least one
    // sample.
    if (raster.samples.empty()) return true;
    const double first = raster.samples.front();
    return std::all_of(raster.samples.begin(), raster.samples.end(),
                       [first](double v) { return v == first; });
}

bool needs_retry(const FormatResult& result) {
    // A confidence that is not a number is not below the mark.
    return result.chosen.state != kStateAccepted || result.chosen.confidence < kConfidentResult;
}

double rescored_confidence(const FrameCandidate& c, const FormatSpec& spec) {
    return aspect_rescore(c.confidence, c.left, c.top, c.right, c.bottom, c.aspect, spec.ratios);
}

// Results are matched to formats by index, so a pass must return exactly one slot per format. Two
// results for three formats report index 2 against length 2.
void check_result_count(std::size_t got, std::size_t wanted) {
    if (got != wanted) {
        fault("index out of bounds: the len is " + std::to_string(got) + " but the index is " +
              std::to_string(wanted - 1));
    }
}

}  // namespace

std::optional<double> retry_prior_score(std::span<const std::optional<FormatResult>> results,
                                        std::span<const FormatSpec> formats) {
    std::optional<double> best;
    for (std::size_t i = 0; i < results.size() && i < formats.size(); ++i) {
        if (!results[i]) continue;
        const FrameCandidate& c = results[i]->chosen;
        // Written as a negated >= so that a confidence that is not a number is rejected here,
        // although needs_retry does not send it to the broad pass either.
        if (c.state != kStateAccepted || !(c.confidence >= kConfidentResult)) continue;
        // The 0.65 mark is tested on the raw confidence; only the score uses the re-scored one.
        const double score = search_priority(rescored_confidence(c, formats[i]), c.angle);
        if (!best || total_less(*best, score)) best = score;
    }
    return best;
}

std::vector<std::optional<FormatResult>> retry_formats(const LumaRaster& raster,
                                                       std::span<const FormatSpec> formats,
                                                       bool use_prior, bool tracing,
                                                       const FormatPass& pass) {
    if (uniform_raster(raster)) return std::vector<std::optional<FormatResult>>(formats.size());

    BoundaryCache cache;
    std::vector<std::optional<FormatResult>> results = pass(formats, false, cache, std::nullopt);
    check_result_count(results.size(), formats.size());

    std::vector<std::size_t> retry;
    std::vector<FormatSpec> retry_specs;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // A format without any result is not searched again; only a weak result is.
        if (results[i] && needs_retry(*results[i])) {
            retry.push_back(i);
            retry_specs.push_back(formats[i]);
        }
    }
    if (retry.empty()) return results;

    // Weak results cannot set the prior. With accepted confidences 0.8 and 0.5, the second format
    // is retried and the first alone supplies the score.
    const std::optional<double> prior =
        use_prior && !tracing ? retry_prior_score(results, formats) : std::nullopt;
    std::vector<std::optional<FormatResult>> retried = pass(retry_specs, true, cache, prior);
    check_result_count(retried.size(), retry.size());
    // The broad result replaces the weak one unconditionally, even when it is empty. With retry
    // holding 0 and 2, retried[1] lands in results[2].
    for (std::size_t j = 0; j < retry.size(); ++j) results[retry[j]] = std::move(retried[j]);
    return results;
}

std::vector<std::optional<FormatResult>> detect_with_retry(const DetectContext& context,
                                                           std::span<const FormatSpec> formats,
                                                           bool use_prior, double max_angle) {
    // Capturing by reference is enough because retry_formats calls the pass only before it
    // returns.
    const FormatPass pass = [&](std::span<const FormatSpec> specs, bool broad,
                                BoundaryCache& cache, const std::optional<double>& prior_score) {
        return detect_formats(context, specs, broad, cache, prior_score, max_angle);
    };
    return retry_formats(context.raster, formats, use_prior, trace_enabled(), pass);
}

std::optional<FormatResult> choose_best_format(std::vector<std::optional<FormatResult>> results,
                                               std::span<const FormatSpec> formats) {
    std::optional<FormatResult> best;
    for (std::size_t i = 0; i < results.size() && i < formats.size(); ++i) {
        if (!results[i]) continue;
        FormatResult& r = *results[i];
        FrameCandidate& c = r.chosen;
        if (c.state == kStateAccepted) {
            // Judged against its own format, so that a frame found as one
            // format competes with the aspect that format expects.
            const std::uint64_t width = c.right > c.left ? c.right - c.left : 0;
            // Edges in reverse order give an extent of 0, where the unsigned difference would
            // wrap.
            const std::uint64_t height = c.bottom > c.top ? c.bottom - c.top : 0;
            const double refit = aspect_score(width, height, formats[i].ratios);
            // Must precede the aspect update, since the re-score reads the old aspect as well as
            // the old confidence.
            c.confidence = rescored_confidence(c, formats[i]);
            c.aspect = refit;
            // When the leading candidate is the same frame as the chosen one, it takes over the
            // new confidence and aspect so that the two agree.
            if (!r.candidates.empty()) {
                const FrameCandidate& first = r.candidates.front();
                if (first.left == c.left && first.top == c.top && first.right == c.right &&
                    first.bottom == c.bottom && std::fabs(first.angle - c.angle) <= 1e-4) {
                    r.candidates.front() = c;
                    r.candidates.front().state = kStateAccepted;
                }
            }
        }
        // The first result present is held whatever its state, so an unaccepted one can still be
        // returned.
        if (!best) {
            best = std::move(r);
            continue;
        }
        // Scores are compared only between equal states, so a high-scoring unaccepted result
        // cannot displace an accepted one. Of two unaccepted results in different states, the
        // earlier stays.
        const FrameCandidate& held = best->chosen;
        const bool wins =
            (c.state == kStateAccepted && held.state != kStateAccepted) ||
            (c.state == held.state && !total_less(candidate_score(c), candidate_score(held)));
        if (wins) best = std::move(r);
    }
    return best;
}

std::optional<FormatResult> detect_best_format(const DetectContext& context,
                                               std::span<const FormatSpec> formats,
                                               double max_angle) {
    return choose_best_format(detect_with_retry(context, formats, true, max_angle), formats);
}

}  // namespace kestrine
