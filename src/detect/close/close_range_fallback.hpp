// When the four edges of a close-range frame cannot all be traced from the
// film's level, the frame may still be voted from the same profiles. Which
// vote is trusted depends on what lies outside the frame: film base at the
// level on the left and right, or a lighter surround there (then the vote
// must show flat film base just outside its edges), and along the top and
// bottom dark film borders with film base or perforation holes inside them.
#pragma once

#include "detect/close/side_profiles.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <array>
#include <optional>

namespace kestrine {

// `sets` in the wide layout (left, top, right, bottom). With `strict` a
// lighter surround beside the frame is allowed, but the vote must then find
// flat film base just outside its left and right edges; without it such a
// photo gives none. Film at the level on both sides takes the vote on the
// sets, or else the less confident of two band-averaged votes when they
// agree. None also when the top or bottom does not look like film at the
// level inside a darker border.
std::optional<FormatResult> close_range_fallback(const LumaRaster& raster,
                                                 const std::array<SideProfiles, 4>& sets,
                                                 bool strict, double level, double max_rotation);

}  // namespace kestrine
