// The two ways the format dispatch runs the multi-format search. The retry
// pass searches a list of formats normally and searches again, broadly, the
// formats whose result is weak (not accepted, or below 0.65), both passes
// sharing their boundary verdicts. The best-format choice runs the retry
// pass over the candidate formats of the automatic choice, re-scores each
// accepted result's aspect against its own format and returns the single
// best result.
#pragma once

#include "detect/detection/boundary_cache.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kestrine {

// One optional result per format, in the order of `formats`. With
// `use_prior`, the best confident result of the normal pass is the score the
// broad pass must reach. `max_angle` bounds the rotation in degrees. Never
// fails.
std::vector<std::optional<FormatResult>> detect_with_retry(const DetectContext& context,
                                                           std::span<const FormatSpec> formats,
                                                           bool use_prior, double max_angle);

// The best result among `formats` (accepted results before not accepted
// ones, then the higher score, the later format on equal scores), or none.
std::optional<FormatResult> detect_best_format(const DetectContext& context,
                                               std::span<const FormatSpec> formats,
                                               double max_angle);

// One pass of the multi-format search over `formats`: normal or broad,
// extending `cache`, bound to reach `prior_score` when one is given; one
// optional result per format.
using FormatPass = std::function<std::vector<std::optional<FormatResult>>(
    std::span<const FormatSpec> formats, bool broad, BoundaryCache& cache,
    const std::optional<double>& prior_score)>;

// The retry pass over `pass`. A raster without any variation has nothing to
// find and runs no pass. With `tracing`, the broad pass gets no prior score,
// so that it traces every retried format in full.
std::vector<std::optional<FormatResult>> retry_formats(const LumaRaster& raster,
                                                       std::span<const FormatSpec> formats,
                                                       bool use_prior, bool tracing,
                                                       const FormatPass& pass);

// The best accepted normal result's score once its aspect is judged against
// its own format; none when no result is accepted with a confidence of at
// least 0.65.
std::optional<double> retry_prior_score(std::span<const std::optional<FormatResult>> results,
                                        std::span<const FormatSpec> formats);

// The best-format choice over the retry pass's `results` for `formats`.
std::optional<FormatResult> choose_best_format(std::vector<std::optional<FormatResult>> results,
                                               std::span<const FormatSpec> formats);

}  // namespace kestrine
