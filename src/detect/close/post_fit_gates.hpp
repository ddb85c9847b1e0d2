// The last word on a close 35 mm fit: perforation bands found inside the
// fitted box mean the box probably spans film rebate rather than one frame.
// Such a box survives only as a thin single column of holes seen through a
// half-frame picture, or as a near-full-image frame whose band areas show
// nothing brighter than the margins beside the frame.
#pragma once

#include "detect/sprockets/perforation_bands.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

// For every row top .. bottom - 1, the largest sample of the columns
// first .. last (0.0 when first > last).
std::vector<double> row_max_profile(const LumaRaster& raster, std::uint64_t first,
                                    std::uint64_t last, std::uint64_t top, std::uint64_t bottom);

// Whether the fitted `box` may be returned given the photo's perforation
// bands: always without bands or when no band's centre lies inside the box
// (the margin grows with the box's tilt).
bool passes_post_fit_gates(const LumaRaster& raster, std::span<const PerforationBand> bands,
                           const FrameCandidate& box);

}  // namespace kestrine
