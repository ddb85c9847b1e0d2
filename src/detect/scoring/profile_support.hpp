// How well the four lines of a box are backed by the edge-strength profiles
// of its raster, beyond their strength at the box's own lines: a frame edge
// is strong where it lies (profile support) and stays strong over a few
// lines around it, since a real edge is rarely exactly one line thin and a
// slightly turned one smears over its neighbours (continuity). Both read the
// profiles only.
#pragma once

#include "detect/scoring/gradient_profiles.hpp"

#include <cstdint>

namespace kestrine {

// The mean over the four lines of profile[line] / max(scale, 1e-6), each
// clamped to [0, 1]. A column line (left, right) counts only when it is an
// index of the column profile and the box has height (bottom > top); a row
// line (top, bottom) only when it is an index of the row profile and the
// box has width. Lines that do not count add 0.
double profile_edge_support(const GradientProfiles& profiles, std::uint64_t left,
                            std::uint64_t top, std::uint64_t right, std::uint64_t bottom);

// The mean over the four lines of the share of profile values of at least
// max(0.45 x scale, 0.015) in a window of max(2, floor(L / 300)) lines on
// either side of the line (cut to the profile of length L), clamped to
// [0, 1]. Lines outside their profile add 0.
double profile_edge_continuity(const GradientProfiles& profiles, std::uint64_t left,
                               std::uint64_t top, std::uint64_t right, std::uint64_t bottom);

}  // namespace kestrine
