// A frame edge traced through one side's profiles as a straight line: every
// profile votes for an (edge depth, slope) pair, the winning pair predicts
// where each profile's step should lie, the steps found near there are fitted
// by least squares twice, dropping far points each time.
#pragma once

#include "detect/close/side_profiles.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine {

struct EdgePoint {
    double position = 0.0;  // along the side, from its centre
    double depth = 0.0;     // sample index from the border inward
};

struct EdgeLine {
    // The inliers of the final fit; their number is the line's support.
    std::vector<EdgePoint> points;
    // The median of the samples two steps outside the fitted edge.
    double outside_level = 0.0;
    double score = 0.0;  // the best vote divided by 72
    // Depth change per unit of position, times the side sign given to the
    // tracer, so that the four sides of one frame agree on a rotation.
    double slope = 0.0;
    // Sum of squared distances of the fitted positions from their mean: how
    // much the slope can be trusted.
    double weight = 0.0;

    std::size_t support() const { return points.size(); }
};

enum class TraceMode {
    // Any sharp downward step.
    plain_step,
    // A step down from a known outside level (the film base or a bright
    // surround); the outside must also be flat along the side.
    level,
};

// Traces the edge of one profile set. `vote_length` is the number of depths
// voted on (usually the set's depth; a shorter one retraces an inner edge),
// `level` the expected outside brightness (level mode) and `side_sign` the
// side's sign. No line when the vote is weak, fewer than 10 steps are found
// or the fits leave 9 or fewer.
std::optional<EdgeLine> trace_edge_line(const SideProfiles& set, TraceMode mode,
                                        std::uint64_t vote_length, double level, int side_sign);

}  // namespace kestrine
