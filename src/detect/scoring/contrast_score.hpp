// How sharply the brightness changes across each edge of a box: a frame sits
// in a darker (or brighter) surround, so the band just inside each edge and
// the band just outside it differ. Bands are 3.5 % of the box's smaller side
// deep (at least 3 pixels) and run along the whole edge; each edge's
// difference of band means counts fully at 0.18, and the score is the mean
// of the four. Bands are clipped to the raster: an edge on the raster border
// has nothing outside and contributes 0.
#pragma once

#include "luma_raster.hpp"

#include <array>
#include <cstdint>

namespace kestrine {

// Top-left corner of a band; may lie outside the raster.
struct BandOrigin {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Mean-difference of two pairs of bands of equal size.
struct BandDifferences {
    double first = 0.0;   // |mean(band 1) - mean(band 0)|
    double second = 0.0;  // |mean(band 2) - mean(band 3)|
};

// Reads `raster` directly (no rotation). Each band [x, x + width) x
// [y, y + height) is clipped to the raster and sampled every `step` pixels
// across and down from its clipped corner; a difference whose pair holds an
// empty band is 0. `step` must be at least 1.
BandDifferences inside_outside_band_sums(const LumaRaster& raster, std::uint64_t step,
                                         const std::array<BandOrigin, 4>& origins,
                                         std::int64_t width, std::int64_t height);

// The score of the box [left, right) x [top, bottom) of `raster`, in [0, 1];
// the caller passes the raster in which the box lies.
double inside_outside_contrast_score(const LumaRaster& raster, std::uint64_t left,
                                     std::uint64_t top, std::uint64_t right,
                                     std::uint64_t bottom);

}  // namespace kestrine
