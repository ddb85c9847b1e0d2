// The two ways the format dispatch runs the multi-format search. The retry
// pass searches a list of formats normally and searches again, broadly, the
// formats whose result is weak, both passes sharing their boundary verdicts.
// The best-format choice runs the retry pass over the candidate formats of
// the automatic choice, re-scores each accepted result's aspect against its
// own format and returns the single best result.
//
// Until the multi-format search lands these answer as a search that finds
// nothing: every format without a result, and no best format.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"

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

}  // namespace kestrine
