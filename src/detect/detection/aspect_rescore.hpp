// Re-scores the aspect term of a confidence against a format's ratios: a box
// found as one format and judged as another (or re-fitted to a new box)
// keeps every other term, and the aspect term's weight in the confidence,
// 0.10296, carries the change.
#pragma once

#include "frame_candidate.hpp"

#include <cstdint>
#include <span>

namespace kestrine {

// How far a validated confidence moves per unit of aspect score: the
// aspect's weight among the component scores (0.18), times their share in
// the confidence (0.65), times the confidence's share in the validation's
// mix with stability (0.88).
inline constexpr double kAspectConfidenceWeight = 0.10296;

// clamp(confidence + (a' - aspect) x 0.10296, 0, 1), with a' the aspect
// score of the box (left, top, right, bottom) against `ratios`.
double aspect_rescore(double confidence, std::uint64_t left, std::uint64_t top, std::uint64_t right,
                      std::uint64_t bottom, double aspect, std::span<const double> ratios);

}  // namespace kestrine
