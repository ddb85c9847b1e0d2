// The last word on a rebuilt box: its edges, fitted again at the new angle,
// must lie where the box puts them. A fit whose inner end strays more than 4
// pixels from the box edge, or that still tilts more than 1 degree, shows
// that the box was built from something else than the frame's edge. An edge
// without a fit passes when the perforation prior vouches for it; one more
// may pass on a clear step (final support at least 0.5), since a single
// faint edge is common (a dark sky against a dark surround) while two are
// not.
#pragma once

#include "detect/boundaries/box_edges.hpp"
#include "detect/boundaries/edge_line_fit.hpp"
#include "detect/scoring/edge_support.hpp"
#include "frame_candidate.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrine {

// A fitted edge that does not match the box: which edge (0 left, 1 right,
// 2 top, 3 bottom), the inner end of its fit, the box's coordinate and the
// fit's angle.
struct RecheckMismatch {
    std::size_t edge = 0;
    double fitted = 0.0;
    std::uint64_t coordinate = 0;
    double angle = 0.0;

    bool operator==(const RecheckMismatch&) const = default;
};

struct RecheckOutcome {
    bool valid = true;
    // Set when a fitted edge failed; an edge that failed for want of a fit
    // leaves it empty.
    std::optional<RecheckMismatch> mismatch;
};

// Walks the edges left, right, top, bottom; the first failing edge ends the
// walk. `fits` are the fits of the box at its angle; `supports` its final
// edge supports (left, right, top, bottom).
RecheckOutcome recheck_edges(const FrameCandidate& box, const EdgeFits& fits,
                             const EdgeFlags& vouched, const EdgeSupports& supports);

}  // namespace kestrine
