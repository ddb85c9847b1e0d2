// What the angle sweep of the multi-format detector found for one format:
// per evaluated angle, the per-angle search's chosen candidate, its kept
// candidates and the number of rectangles it considered. Angles are
// recorded rounded to 1e-4 degrees, and an angle whose rounded value the
// format already holds is not recorded again, so the coarse and fine sweeps
// never count one angle twice.
#pragma once

#include "frame_candidate.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrine {

// angle x 10000 rounded half away from zero, over 10000.
double rounded_angle(double angle_degrees);

// Rounded angles closer than 1e-9 are one angle.
bool same_rounded_angle(double a, double b);

// Three lists of equal length whose i-th elements belong to one angle.
struct FormatSweep {
    std::vector<std::pair<double, FrameCandidate>> chosen_by_angle;
    std::vector<std::pair<double, std::vector<FrameCandidate>>> kept_by_angle;
    std::vector<std::pair<double, std::uint64_t>> considered_by_angle;

    // Whether a rounded angle the same as `rounded` is recorded.
    bool holds(double rounded) const;
};

// Records the per-angle search's result at `angle_degrees` unless its
// rounded angle is already held or the result has no chosen candidate;
// returns whether it was recorded.
bool record_angle_result(FormatSweep& sweep, double angle_degrees, const FormatResult& result);

// The element of chosen_by_angle whose candidate scores highest, the later
// one on equal scores; null for an empty sweep.
const FrameCandidate* best_chosen(const FormatSweep& sweep);

}  // namespace kestrine
