// A short-listed candidate finished on its boundary verdict: the box and
// angle the boundary fit settled on, the candidate's own component scores,
// the confidence recombined with the final box's edge supports, and the
// verdict as acceptance. A perforation band running through the frame means
// the box spans two frames (or a frame and the film's edge), so such a box is
// not accepted; an unaccepted box never keeps a confidence above 0.59.
#pragma once

#include "detect/boundaries/boundary_check.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"

#include <cstdint>
#include <span>

namespace kestrine {

// The confidence cap of a candidate that is not accepted.
inline constexpr double kUnacceptedCap = 0.59;

// The box and angle of the check, the template's scores and stability,
// accepted when the check is valid, and, when the check has supports, the
// confidence combined from them with the context's prior. No band test.
FrameCandidate finished_scores(const DetectContext& context, const FrameCandidate& template_c,
                               const BoundaryCheck& check);

// Whether one of the context's bands runs through the candidate's box, more
// than the box's own tilt (plus 2 pixels) inside its edges across the band.
bool band_across_frame(const DetectContext& context, const FrameCandidate& c);

// finished_scores, then the band test for an accepted result, and the cap
// of an unaccepted one.
FrameCandidate finish_candidate(const DetectContext& context, const FrameCandidate& template_c,
                                const BoundaryCheck& check);

// The score a finished candidate would reach after the validation's mix
// with full stability and with its aspect re-scored for `box`:
// aspect_rescore(clamp(0.88 x confidence + 0.12, 0, 1), box, aspect,
// ratios) - 0.0015 x |angle|.
double prior_estimate(const FrameCandidate& finished, std::uint64_t left, std::uint64_t top,
                      std::uint64_t right, std::uint64_t bottom, std::span<const double> ratios);

}  // namespace kestrine
