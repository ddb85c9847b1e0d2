// The multi-format detector end to end: the sweep, short lists, boundary
// fits and refined choices of each format, then each choice's validation.
// One optional result per format; a format that found nothing has none.
#pragma once

#include "detect/detection/boundary_cache.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"

#include <optional>
#include <span>
#include <vector>

namespace kestrine {

// In the order of `formats` (empty for no formats). `broad` widens the
// per-angle searches and the short lists and has every choice's stability
// measured; `cache` carries the boundary verdicts between the passes of one
// retry; with `prior_score`, formats that cannot reach it end without a
// result. The validations run on the worker pool when the context's parallel
// flag is set. Never fails.
std::vector<std::optional<FormatResult>> detect_formats(const DetectContext& context,
                                                        std::span<const FormatSpec> formats,
                                                        bool broad, BoundaryCache& cache,
                                                        const std::optional<double>& prior_score,
                                                        double max_angle);

}  // namespace kestrine
