// A frame edge that the level tracer could not follow (its outside is not at
// the film's level: a holder, a shadow, a lighter mask) rebuilt from any
// sharp step down that all of the side's profiles share along the rotation
// the other sides agree on.
#pragma once

#include "detect/close/edge_line.hpp"
#include "detect/close/side_profiles.hpp"

#include <optional>

namespace kestrine {

// Votes every depth from the set's start offset on, each profile shifted by
// its position times slope times side_sign, and picks the step nearest the
// best depth in each profile. The line keeps the given slope and weight 0 so
// that it never moves the common rotation. None when the vote stays below
// 0.33 per profile, a profile is too short for the window, or fewer than 20
// steps are found, or fewer than 4 of them in either end quarter of the side.
std::optional<EdgeLine> rebuild_missing_side(const SideProfiles& set, double slope, int side_sign);

}  // namespace kestrine
