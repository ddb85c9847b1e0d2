// Each format's refined choice: every short-listed candidate is finished on
// its box's boundary verdict, and the best finished one (the later one on
// equal scores) is the format's choice. In the broad retry, a choice that is
// not accepted, or that cannot reach the prior score once validated, is
// dropped. With tracing on, every finished candidate writes one "refine"
// line.
#pragma once

#include "detect/detection/boundary_cache.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/detection/multi_format_detector.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// Where refine lines go; empty when tracing is off.
using RefineTraceSink = std::function<void(std::string_view)>;

// "refine [1.5, 0.6666666666666666]: (l,t)-(r,b) a=0.00 conf=0.812 ->
// (l,t)-(r,b) a=0.12 conf=0.845 valid=true sel=0.845"
std::string refine_trace_text(const FormatSpec& spec, const FrameCandidate& listed,
                              const FrameCandidate& refined);

// The candidate finished on its box's cached verdict (a box missing from
// the cache is an internal fault); writes its refine line to `trace`.
FrameCandidate refine_candidate(const DetectContext& context, const BoundaryCache& cache,
                                const FormatSpec& spec, const FrameCandidate& candidate,
                                const RefineTraceSink& trace);

// The format's refined choice, or none (no result, an empty short list, or
// dropped for the prior score).
std::optional<FrameCandidate> choose_refined_candidate(const DetectContext& context,
                                                       const BoundaryCache& cache,
                                                       const FormatSpec& spec,
                                                       const FormatCandidates& candidates,
                                                       const std::optional<double>& prior_score,
                                                       const RefineTraceSink& trace);

// The choice of every format, in format order; on the worker pool when the
// context's parallel flag is set.
std::vector<std::optional<FrameCandidate>> choose_refined_candidates(
    const DetectContext& context, const BoundaryCache& cache, std::span<const FormatSpec> formats,
    std::span<const FormatCandidates> candidates, const std::optional<double>& prior_score,
    const RefineTraceSink& trace);

}  // namespace kestrine
