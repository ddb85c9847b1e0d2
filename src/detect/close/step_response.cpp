/*
 * Scores how well an index in a profile fits a step from bright to dark. step_edge_response rates
 * one index against an expected outer level, and the two choosers weigh step strength against
 * distance from a predicted centre.
 */
#include "detect/close/step_response.hpp"

#include "fault.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrine {

namespace {

// The drop p[i - 1] - p[i]; an index the profile cannot answer marks a broken
// caller.
double drop_at(std::span<const double> p, std::int64_t i) {
    if (i < 1 || std::uint64_t(i) >= p.size()) {
        fault("step index " + std::to_string(i) + " outside a profile of " +
              std::to_string(p.size()) + " samples");
    }
    return p[std::size_t(i) - 1] - p[std::size_t(i)];
}

double distance(std::int64_t i, std::int64_t c) { return std::abs(double(i - c)); }

}  // namespace

StepResponse step_edge_response(std::span<const double> p, std::int64_t i, double level) {
    if (i < 3 || std::uint64_t(i) + 2 >= p.size()) return {};
    const std::size_t k = std::size_t(i);
    const double a = std::clamp((p[k - 1] - p[k]) / 0.015, -1.0, 1.0);
    const double b = std::clamp((p[k - 2] - p[k + 2]) / 0.019, -1.0, 1.0);
    const double step = 0.22 * a + 0.78 * b;
    const double d = std::abs(p[k - 2] - level);
    const double penalty = 0.18 * std::clamp((d - 0.024) / 0.044, 0.0, 1.0);
    // A full step with d = 0.0375 is halved and loses a penalty of about 0.055, leaving about
    // 0.445. From d = 0.068 on only the full penalty remains, a response of -0.18.
    return {step * std::clamp((0.056 - d) / 0.037, 0.0, 1.0) - penalty, penalty};
}

DropChoice better_drop_index(std::span<const double> p, std::int64_t c, std::int64_t a,
                             std::int64_t b) {
    const auto score = [&](std::int64_t i) {
        // The cap limits how far a strong drop can pull the choice: 0.05 at the centre scores 0.05
        // and beats a drop of 0.3 four pixels away, which scores 0.048.
        return std::fmin(drop_at(p, i), 0.08) - 0.008 * distance(i, c);
    };
    const double sa = score(a);
    const double sb = score(b);
    return sa > sb ? DropChoice{a, sa} : DropChoice{b, sb};
}

std::int64_t better_step_index(std::span<const double> p, double level, std::int64_t c,
                               std::int64_t a, std::int64_t b) {
    const auto score = [&](std::int64_t i) {
        // Close to the profile's ends the first term is 0 and the plain drop decides, but an index
        // outside the profile still faults in drop_at.
        return 0.4 * step_edge_response(p, i, level).response +
               0.6 * std::clamp(drop_at(p, i) / 0.01, -1.0, 1.0) - 0.04 * distance(i, c);
    };
    return score(a) > score(b) ? a : b;
}

}  // namespace kestrine
