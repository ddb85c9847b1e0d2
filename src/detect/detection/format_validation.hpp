// The last word on a format's refined choice. A true frame is found again at
// the same angle in the other feature rasters (normalised, gradient, mask):
// how often and how strongly it is, its stability, is mixed into the
// confidence. A choice that no feature raster finds again stays accepted
// only when it is plainly a frame all the same: a 35 mm or half-frame box
// lying on the perforation prior's lines with the film's length, or a box of
// the format's ratio whose four edges are visible in the profiles of three
// feature rasters; either way with a clear step on every edge. The format's
// result lists the validated choice first, then its best distinct
// alternatives from the sweep's pool.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "detect/detection/format_sweep.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine {

// The result lists at most this many candidates, the validated one first.
inline constexpr std::size_t kResultCandidates = 5;

// How well the feature records of the choice's angle find its box again, in
// [0, 1]: per record that ranks any rectangle, the best confidence of its 5
// best rectangles overlapping the box by at least 86 % of their union,
// counted fully from 0.65 up; averaged over those records. 0 without
// records.
double stability_support(std::uint64_t width, std::uint64_t height, const AngleFeatures& records,
                         const FormatSpec& spec, const FrameCandidate& choice);

// The choice sits on both lines of the perforation prior, is a half-frame
// (17 to 19 mm) or 35 mm (35 to 37.5 mm) frame along the film, and every
// edge shows a clear step. False without a prior.
bool passes_prior_gate(const DetectContext& context, const FormatSpec& spec,
                       const FrameCandidate& choice);

// The box's width over height lies within 3.5 % of one of the format's
// ratios.
bool passes_ratio_gate(const FrameCandidate& choice, const FormatSpec& spec);

// Each edge of the box finds, within 3 pixels before to 3 after it, a
// profile value of at least max(2 x scale, 0.015) in each of the first three
// records (base, normalised, gradient). Fewer than three records is an
// internal fault.
bool passes_window_checks(const AngleFeatures& records, const FrameCandidate& choice);

// Whether a choice that no feature raster found again stays accepted: never
// when it is not accepted; otherwise the prior gate, or else the ratio gate,
// the window checks on the records of its angle and a clear step on every
// edge.
bool passes_zero_support_gates(const DetectContext& context, const FormatSpec& spec,
                               const FrameCandidate& choice);

// The validated choice first, then the pool's candidates by score (a stable
// sort, best first), skipping any whose box equals a listed one at an angle
// less than 1e-4 away, up to kResultCandidates.
std::vector<FrameCandidate> result_candidates(const FrameCandidate& validated,
                                              const std::vector<FrameCandidate>& pool);

// The format's result, absent without a refined choice. Stability is
// measured for an accepted choice, and for any choice in the broad pass.
std::optional<FormatResult> validate_format_result(const DetectContext& context,
                                                   const FormatSpec& spec,
                                                   const FormatSweep& sweep,
                                                   const std::optional<FrameCandidate>& refined,
                                                   const std::vector<FrameCandidate>& pool,
                                                   bool broad);

}  // namespace kestrine
