// Brightness profiles that start at one image side and run inward, 72 per
// side: the material in which the close 35 mm fit looks for the frame edges.
// Sides are numbered 0 left, 1 top, 2 right, 3 bottom. Along a side runs its
// extent L (H for left and right, W for top and bottom), across it the extent
// A (W for left and right, H for top and bottom).
#pragma once

#include "luma_raster.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

inline constexpr std::size_t kSideProfileCount = 72;

struct SideProfiles {
    // One profile per position, depth + 20 samples each; sample m lies m
    // pixels inward from the side's border.
    std::vector<std::vector<double>> profiles;
    std::uint64_t across = 0;  // A
    // The first depth at which an edge may lie; kept for the tracers, the
    // samples always start at the border.
    std::uint64_t start = 0;
    std::uint64_t depth = 0;  // the number of candidate edge depths
    // The profile positions relative to the side's centre, (L - 1) / 2.
    std::vector<double> positions;
};

// The profiles at the given positions along `side`: sample m of the profile
// at y is pixel (m, y) on the left, (y, m) on top, (W - 1 - m, y) on the
// right and (y, H - 1 - m) at the bottom; with a band half-width > 0 each
// sample is the mean of the lines y - half_width .. y + half_width. The caller
// keeps every sample inside the raster (depth + 20 <= A and every position in
// half_width .. L - 1 - half_width); anything else is an internal fault.
SideProfiles extract_profiles(const LumaRaster& raster, unsigned side, std::uint64_t start,
                              std::uint64_t depth, std::span<const std::uint64_t> positions,
                              std::uint64_t half_width);

}  // namespace kestrine
