// Small detectors of a downward brightness step in one side profile (bright
// outside the frame, darker inside), shared by the edge tracers. Indices are
// signed because callers form them as an offset plus a rounded slope shift.
#pragma once

#include <cstdint>
#include <span>

namespace kestrine {

struct StepResponse {
    double response = 0.0;
    double penalty = 0.0;
};

// A sharp step at index i whose outer side (sample i - 2) sits at `level`:
// (0, 0) when i < 3 or i + 2 reaches the end. The response fades out as the
// outer sample leaves the level; the penalty grows with that distance.
StepResponse step_edge_response(std::span<const double> profile, std::int64_t i, double level);

struct DropChoice {
    std::int64_t index = 0;
    double score = 0.0;
};

// Of two indices near a predicted centre c, the one with the larger one-pixel
// drop (capped at 0.08) less 0.008 per pixel from c; a wins only when
// strictly better. Both indices must be at least 1 and inside the profile.
DropChoice better_drop_index(std::span<const double> profile, std::int64_t c, std::int64_t a,
                             std::int64_t b);

// As better_drop_index, scored by 0.4 step_edge_response + 0.6 clamped drop
// less 0.04 per pixel from c; a wins only when strictly better.
std::int64_t better_step_index(std::span<const double> profile, double level, std::int64_t c,
                               std::int64_t a, std::int64_t b);

}  // namespace kestrine
