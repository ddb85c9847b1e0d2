// What the 35 mm perforation prior says about the edges of a box. The prior
// knows the two lines, 2 mm inside the perforation rows, between which a
// frame lies across the film. An edge lying on one of them is vouched for by
// the film's geometry even where the picture shows no step there; and a box
// that spans the film from line to line but is longer along the film than a
// frame (37.5 mm) has overrun into the neighbouring frames, so its two edges
// across the film may sit on uneven picture and their rebate test is relaxed.
#pragma once

#include "detect/boundaries/box_edges.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "frame_candidate.hpp"

#include <optional>

namespace kestrine {

// Per edge (left, right, top, bottom): with a vertical prior the left edge
// within `margin` of `low` and the right edge within `margin` of `high`;
// with a horizontal prior the top and bottom edges in the same way. None
// without a prior.
EdgeFlags vouched_edges(const FrameCandidate& box, const std::optional<PerforationPrior>& prior);

// Per edge: the two edges across the film (top and bottom for a vertical
// prior, left and right for a horizontal one) when both edges along the film
// lie on the prior's lines and the box is longer along the film than
// 37.5 x `scale_rows` pixels. None without a prior.
EdgeFlags overlong_edges(const FrameCandidate& box, const std::optional<PerforationPrior>& prior);

}  // namespace kestrine
