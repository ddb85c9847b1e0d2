// A frame found by voting rather than tracing, for scans on which single edge
// lines cannot be followed: every profile of a side votes, for each of 17
// candidate slopes, for the depths where it shows a step down from the
// outside level. The sides agree on one slope, sides that disagree with a 3:2
// frame are searched again near where that frame puts them, and each edge is
// refined per profile so that the crop clears it.
#pragma once

#include "detect/close/side_profiles.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace kestrine {

// The frame voted from the four sides' sets (left, top, right, bottom) at the
// outside `level`. None when the slope is steeper than 0.022 or turns the
// frame beyond |max_rotation| degrees, when a side's votes are too weak or
// too few of its profiles step where the edge runs, or when the frame is not
// a 3:2 frame covering 86 to 96.5 % of the image both ways.
std::optional<FormatResult> vote_edge_offsets(const LumaRaster& raster,
                                              const std::array<SideProfiles, 4>& sets, double level,
                                              double max_rotation);

// The vote on the wide-layout profiles of `raster`, each sample averaged over
// 2 half_width + 1 lines to quiet grain and dust.
std::optional<FormatResult> side_profile_sets(const LumaRaster& raster, double level,
                                              double max_rotation, std::uint64_t half_width);

}  // namespace kestrine
