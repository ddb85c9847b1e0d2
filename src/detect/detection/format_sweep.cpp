/*
 * Gathers the per-angle search results of one format and picks the best of them.
 * record_angle_result is the way in: it rounds the angle, refuses repeats and extends the three
 * lists together, which keeps their indexes aligned for later readers.
 */
#include "detect/detection/format_sweep.hpp"

#include "detect/detection/candidate_score.hpp"
#include "numeric.hpp"

#include <cmath>

namespace kestrine {

double rounded_angle(double angle_degrees) {
    // For example, 1.23456 becomes 12345.6, then 12346, then 1.2346.
    return round_half_away(angle_degrees * 10000.0) / 10000.0;
}

// Different rounded angles lie about 1e-4 apart, so this tolerance absorbs floating-point error
// without merging neighbours.
bool same_rounded_angle(double a, double b) { return std::fabs(a - b) < 1e-9; }

bool FormatSweep::holds(double rounded) const {
    for (const auto& [a, c] : chosen_by_angle) {
        if (same_rounded_angle(a, rounded)) return true;
    }
    return false;
}

bool record_angle_result(FormatSweep& sweep, double angle_degrees, const FormatResult& result) {
    const double a = rounded_angle(angle_degrees);
    // Tested before the first append, so a refused result changes none of the lists. The first
    // result recorded for an angle wins.
    if (sweep.holds(a) || result.chosen.state == kStateNone) return false;
    sweep.chosen_by_angle.emplace_back(a, result.chosen);
    sweep.kept_by_angle.emplace_back(a, result.candidates);
    sweep.considered_by_angle.emplace_back(a, result.candidate_count);
    return true;
}

const FrameCandidate* best_chosen(const FormatSweep& sweep) {
    const FrameCandidate* best = nullptr;
    double best_score = 0.0;
    for (const auto& [a, c] : sweep.chosen_by_angle) {
        const double s = candidate_score(c);
        if (best == nullptr || !total_less(s, best_score)) {
            // The pointer leads into the sweep's own vector, so recording another angle may
            // invalidate it.
            best = &c;
            best_score = s;
        }
    }
    return best;
}

}  // namespace kestrine
