// One frame rectangle with a common rotation from the four sides' profile
// sets and a brightness level per side: the fit behind the close 35 mm
// detector's perforation-prior and side-level routes.
#pragma once

#include "detect/close/side_profiles.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <array>
#include <optional>

namespace kestrine {

// `levels` per side (left, top, right, bottom; top and bottom equal), the
// prior when the route has one, `max_rotation` in degrees, and whether the
// frame sits in a bright surround. Each side is traced at its level; a weak
// top or bottom is retraced, a missing side rebuilt along the others, and
// without a prior or bright surround the edge offset vote may answer
// instead. The lines must agree on the outside brightness, one rotation
// within 0.022 and |max_rotation|, and a 3:2 frame of a plausible size (36 mm
// wide between the prior's lines when there is one). None otherwise.
std::optional<FormatResult> fit_four_edges(const LumaRaster& raster,
                                           const std::array<SideProfiles, 4>& sets,
                                           const std::optional<PerforationPrior>& prior,
                                           const std::array<double, 4>& levels, double max_rotation,
                                           bool bright_surround);

}  // namespace kestrine
