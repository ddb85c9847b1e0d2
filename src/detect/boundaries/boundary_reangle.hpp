// From the fitted edge lines of a seed box to a re-angled box. The seed box
// sits on whole-pixel lines of a raster turned by a trial angle; its fitted
// edges tell by how much the frame is really turned and where its edges
// lie. The new angle splits the difference between the most and the least
// tilted fit (a single fit says nothing reliable about the angle), and the
// box is rebuilt from the fitted lines turned into the new view, each edge
// taken at its innermost end so that the box holds only picture.
#pragma once

#include "detect/boundaries/box_edges.hpp"
#include "detect/boundaries/edge_line_fit.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "frame_candidate.hpp"

#include <cstdint>
#include <optional>

namespace kestrine {

struct Reangle {
    double angle = 0.0;  // the new angle, degrees
    double delta = 0.0;  // new angle minus seed angle
};

// With at least two fits and max_angle >= 0.125: the seed angle plus the
// mean of the smallest and largest fit angle, clamped to +-max_angle and
// rounded half away from zero to two decimals. Otherwise the seed angle
// exactly (not rounded) and a delta of 0.
Reangle reangle_from_fits(const EdgeFits& fits, double seed_angle, double max_angle);

// The seed with its box rebuilt in the view turned by `reangle.delta` more
// than the seed's (about the centre of a width x height raster) and its
// angle set to `reangle.angle`. A fitted edge goes to the inner end of its
// line, rounded inward to whole pixels; with `hold_near_seed` it may not lie
// more than 4 pixels outside the seed box (the seed box was trimmed off a
// rebate, and the rebate's outer border must not pull the edge back out). An
// unfitted edge goes to the prior's line when vouched for, else stays.
// Negative coordinates become 0. Every edge is rebuilt from the seed box.
FrameCandidate rebuild_box(const FrameCandidate& seed, const Reangle& reangle,
                           const EdgeFits& fits, const EdgeFlags& vouched,
                           const std::optional<PerforationPrior>& prior, std::uint64_t width,
                           std::uint64_t height, bool hold_near_seed);

// True when all four corners of the box, at its angle, fall inside the
// width x height raster (0 <= X < width, 0 <= Y < height) and the box is
// more than 4 pixels wide and high.
bool box_fits_raster(const FrameCandidate& box, std::uint64_t width, std::uint64_t height);

// True when every edge agrees with the new angle: its fit lies within 1
// degree of the turn `delta` that the box was given, or, without a fit, the
// prior vouches for it.
bool edges_agree(const EdgeFits& fits, const EdgeFlags& vouched, double delta);

}  // namespace kestrine
