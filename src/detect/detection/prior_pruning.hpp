// Drops the formats that cannot reach a score already reached elsewhere:
// in the broad retry, a format keeps its short list only when some
// candidate's best possible validated score reaches the prior score, and it
// is dropped before any of its boxes is fitted. A box already fitted is
// judged by its verdict; any other by its confidence with all edge supports
// at 1 and a perfect aspect.
#pragma once

#include "detect/detection/boundary_cache.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/detection/multi_format_detector.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"

#include <span>

namespace kestrine {

// Whether the short-listed candidate of a format with `ratios` can still
// reach `prior_score`.
bool reaches_prior(const DetectContext& context, const BoundaryCache& cache,
                   const FrameCandidate& c, std::span<const double> ratios, double prior_score);

// Empties the short list of every format none of whose candidates reaches
// `prior_score`.
void prune_by_prior(const DetectContext& context, const BoundaryCache& cache,
                    std::span<const FormatSpec> formats, std::span<FormatCandidates> candidates,
                    double prior_score);

}  // namespace kestrine
