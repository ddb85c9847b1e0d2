// The cheap grades of a candidate frame box, read from its geometry and the
// edge-strength profiles alone: how well its aspect fits the format, how
// strong the profiles are on its four lines, how central and how symmetric it
// sits and how much of the raster it covers. score_rectangle runs for every
// ranked rectangle the candidate search looks at, so it touches no pixels;
// the costly image terms are filled in later by whoever needs them.
#pragma once

#include "detect/ranking/format_table.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "frame_candidate.hpp"

#include <cstdint>
#include <span>

namespace kestrine {

// The fit of the ratio width / height (a height of 0 counts as 1) to the
// nearest ratio of the list within a factor of 0.8 to 1.25: 1 - |ln| / 0.22,
// clamped to [0, 1]; 0 when no ratio is that near (or the list is empty).
double aspect_score(std::uint64_t width, std::uint64_t height, std::span<const double> ratios);

// 1 for a box centred in the W x H raster, falling linearly to 0 when its
// centre lies 0.85 of the half-size away (both axes combined).
double center_score(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                    std::uint64_t bottom, std::uint64_t width, std::uint64_t height);

// 1 when opposite margins are equal; an unevenness of 0.28 of the raster's
// size (both axes combined) gives 0.
double symmetry_score(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                      std::uint64_t bottom, std::uint64_t width, std::uint64_t height);

// The candidate of the packed rectangle (left | top << 16 | right << 32 |
// bottom << 48) at `angle` in a W x H raster: edge, aspect, center, area and
// symmetry, the provisional confidence
//   0.1 center + 0.5 aspect + 0.3 edge + 0.1 area,
// the other five scores 0 and state 1. The edges must lie inside the
// profiles (a broken caller otherwise: internal fault).
FrameCandidate score_rectangle(std::uint64_t width, std::uint64_t height,
                               const GradientProfiles& profiles, std::uint64_t packed,
                               const FormatSpec& spec, double angle);

}  // namespace kestrine
