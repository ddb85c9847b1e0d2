// Whether the profiles of a side vary just inside a fitted edge: picture
// content varies from profile to profile, an empty margin or a second border
// does not.
#pragma once

#include "detect/close/side_profiles.hpp"

#include <array>
#include <cstdint>

namespace kestrine {

// The samples at depth e, shifted per profile by its position times the slope
// factor, spread by more than 0.06 between their 0.1 and 0.9 quantiles.
bool profiles_vary(const SideProfiles& set, std::uint64_t e, double slope_factor);

// How many of the sides first_side .. end_side - 1 vary three samples inside
// their offset, each shifted by its side sign times the common slope.
int count_contrast_sides(const std::array<SideProfiles, 4>& sets,
                         const std::array<std::uint64_t, 4>& offsets,
                         const std::array<int, 4>& side_signs, double slope, unsigned first_side,
                         unsigned end_side);

}  // namespace kestrine
