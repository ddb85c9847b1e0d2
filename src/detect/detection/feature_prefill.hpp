// Builds, in one fan-out over the angles, the per-angle feature records that
// the validation of the formats' choices will read, before the per-format
// validation tasks start: otherwise each task would build its own angle's
// records alone. Records some other task already holds or is building are
// left to it; a record built here for a key filled meanwhile is dropped.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "frame_candidate.hpp"

#include <optional>
#include <span>
#include <vector>

namespace kestrine {

// The angles to pre-build: the angle of every accepted choice, or of every
// choice when `broad` is set, in format order.
std::vector<double> prefill_angles(std::span<const std::optional<FrameCandidate>> choices,
                                   bool broad);

// Builds the missing records of those angles, when there are at least two.
void prefill_angle_features(const DetectContext& context,
                            std::span<const std::optional<FrameCandidate>> choices, bool broad);

}  // namespace kestrine
