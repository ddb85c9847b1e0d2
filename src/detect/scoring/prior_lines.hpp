// Candidate lines that a 35 mm perforation prior adds. Along the prior's
// axis the frame lies between `low` and `high`, so those two positions are
// lines themselves. Across it, the perforation rows and the film rebate
// beside them carry strong steps of their own that can drown a frame edge in
// the whole-raster profile; a profile taken only over the strip between the
// perforation rows brings such edges back.
#pragma once

#include "detect/scoring/gradient_profiles.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine {

// With a prior whose axis is the orientation's (vertical for columns): adds
// `low` and then `high`, rounded, when inside [2, length - 2) and more than 2
// from every line listed; returns the lines ascending. Otherwise the lines
// unchanged.
std::vector<std::uint64_t> band_boundary_positions(std::vector<std::uint64_t> lines,
                                                   const std::optional<PerforationPrior>& prior,
                                                   LineOrientation orientation, std::uint64_t length);

// With a prior lying across the lines being built (horizontal for columns):
// the profile of those lines over the strip from low + g to high - g,
// g = 8 % of high - low, smoothed as the whole-raster profiles; its
// pick_peaks with a budget of 8 are added where more than 2 from every line
// listed; returns the lines ascending. A strip narrower than 5 lines or
// beyond the raster adds nothing. Without such a prior the lines unchanged.
std::vector<std::uint64_t> span_profile_peaks(std::vector<std::uint64_t> lines, const LumaRaster& raster,
                                              const std::optional<PerforationPrior>& prior,
                                              LineOrientation orientation);

}  // namespace kestrine
