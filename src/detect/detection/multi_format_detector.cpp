/*
 * Chains the detector's stages, carrying one record per format by index from the sweep to the
 * refined choice. Every format is tried at the coarse angles, then the fine angles are tried only
 * for the formats that asked for them, and both sets of results are merged into the sweep records
 * from which pools and short lists are built. Pruning, boundary fits and the choice then work on
 * those short lists in place, with the boundary cache linking the stages.
 */
#include "detect/detection/multi_format_detector.hpp"

#include "detect/detection/feature_prefill.hpp"
#include "detect/detection/format_shortlist.hpp"
#include "detect/detection/grouped_boundary_evaluation.hpp"
#include "detect/detection/prior_pruning.hpp"
#include "detect/detection/refined_choice.hpp"
#include "detect/scoring/angle_search.hpp"
#include "fault.hpp"
#include "trace.hpp"
#include "worker_pool.hpp"

#include <string>

namespace kestrine {

// Results follow the order of item.formats, not of `formats`: for an item listing 2 and 0, result
// 0 belongs to format 2 and result 1 to format 0.
std::vector<FormatResult> evaluate_angle_group(const DetectContext& context,
                                               std::span<const FormatSpec> formats, bool broad,
                                               const FineAngleItem& item) {
    std::vector<FormatSpec> specs;
    specs.reserve(item.formats.size());
    for (std::size_t f : item.formats) {
        if (f >= formats.size()) {
            fault("index out of bounds: the len is " + std::to_string(formats.size()) +
                  " but the index is " + std::to_string(f));
        }
        specs.push_back(formats[f]);
    }
    return evaluate_formats_at_angle(context, specs, broad, item.angle);
}

std::vector<FormatCandidates> sweep_formats(const DetectContext& context,
                                            std::span<const FormatSpec> formats, bool broad,
                                            double max_angle) {
    const std::size_t n = formats.size();
    const double limit = sweep_limit(max_angle);
    const std::vector<double> coarse = coarse_angles(limit);

    const auto coarse_results = parallel_map<std::vector<FormatResult>>(
        coarse.size(), context.parallel, [&](std::size_t i) {
            return evaluate_formats_at_angle(context, formats, broad, coarse[i]);
        });

    std::vector<FormatSweep> sweeps(n);
    // Recording waits until all searches are done and goes in angle order, so the sweep records do
    // not depend on which worker finished first.
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        for (std::size_t f = 0; f < n; ++f) {
            record_angle_result(sweeps[f], coarse[i], coarse_results[i][f]);
        }
    }
    // Decided by the coarse sweep alone: a format with nothing recorded here gets no fine angles
    // and no short list.
    std::vector<bool> has_result(n);
    for (std::size_t f = 0; f < n; ++f) has_result[f] = !sweeps[f].chosen_by_angle.empty();

    std::vector<std::vector<double>> fine_lists(n);
    if (fine_sweep_runs(limit)) {
        for (std::size_t f = 0; f < n; ++f) {
            // Without a recorded angle there is no best choice to dereference below; the empty
            // list keeps the format's index in place.
            if (!has_result[f]) continue;
            fine_lists[f] = fine_angles(best_chosen(sweeps[f])->angle, limit);
        }
    }
    const std::vector<FineAngleItem> items = fine_angle_items(sweeps, fine_lists);
    const auto fine_results = parallel_map<std::vector<FormatResult>>(
        items.size(), context.parallel,
        [&](std::size_t i) { return evaluate_angle_group(context, formats, broad, items[i]); });
    merge_fine_results(sweeps, fine_lists, items, fine_results);

    const std::size_t limit_size = broad ? kBroadShortlistSize : kShortlistSize;
    std::vector<FormatCandidates> out(n);
    for (std::size_t f = 0; f < n; ++f) {
        FormatCandidates& fc = out[f];
        fc.has_result = has_result[f];
        // The pool must be taken before the sweep is moved into the record below.
        fc.pool = candidate_pool(sweeps[f]);
        if (fc.has_result && !fc.pool.empty()) fc.shortlist = build_shortlist(fc.pool, limit_size);
        fc.sweep = std::move(sweeps[f]);
    }
    return out;
}

// With tracing off `refine` stays an empty function, which the refinement tests before it builds
// any line.
DetectorTrace process_detector_trace() {
    DetectorTrace trace;
    trace.on = trace_enabled();
    if (trace.on) trace.refine = [](std::string_view line) { trace_line(line); };
    return trace;
}

FormatChoices detect_format_choices(const DetectContext& context,
                                    std::span<const FormatSpec> formats, bool broad,
                                    BoundaryCache& cache, const std::optional<double>& prior_score,
                                    double max_angle) {
    return detect_format_choices(context, formats, broad, cache, prior_score, max_angle,
                                 process_detector_trace());
}

FormatChoices detect_format_choices(const DetectContext& context,
                                    std::span<const FormatSpec> formats, bool broad,
                                    BoundaryCache& cache, const std::optional<double>& prior_score,
                                    double max_angle, const DetectorTrace& trace) {
    FormatChoices out;
    out.formats = sweep_formats(context, formats, broad, max_angle);
    // The order is fixed. Pruning by the prior score comes before the fits so that a dropped
    // format costs none, and the fits come before the choice, which looks up each listed box in
    // the cache. A dropped format keeps its record with an empty short list and ends with no
    // choice.
    if (prior_score) prune_by_prior(context, cache, formats, out.formats, *prior_score);
    evaluate_box_groups(context, out.formats, cache, trace.on, max_angle);
    out.refined =
        choose_refined_candidates(context, cache, formats, out.formats, prior_score, trace.refine);
    prefill_angle_features(context, out.refined, broad);
    return out;
}

}  // namespace kestrine
