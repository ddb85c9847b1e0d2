/*
 * Runs detection in two stages: one joint choice over all formats, then a validation per format
 * that may run in parallel. The index f ties each spec to its choices and to its slot in the
 * returned list.
 */
#include "detect/detection/detect_formats.hpp"

#include "detect/detection/format_validation.hpp"
#include "detect/detection/multi_format_detector.hpp"
#include "worker_pool.hpp"

namespace kestrine {

std::vector<std::optional<FormatResult>> detect_formats(const DetectContext& context,
                                                        std::span<const FormatSpec> formats,
                                                        bool broad, BoundaryCache& cache,
                                                        const std::optional<double>& prior_score,
                                                        double max_angle) {
    // The boundary cache has no lock, so it is passed only to this stage and not to the tasks
    // below, which just read the finished choices.
    const FormatChoices choices =
        detect_format_choices(context, formats, broad, cache, prior_score, max_angle);
    return parallel_map<std::optional<FormatResult>>(
        formats.size(), context.parallel, [&](std::size_t f) {
            const FormatCandidates& found = choices.formats[f];
            return validate_format_result(context, formats[f], found.sweep, choices.refined[f],
                                          found.pool, broad);
        });
}

}  // namespace kestrine
