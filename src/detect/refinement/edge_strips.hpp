// The band test behind the mask peeling and the edge restore of the aspect
// repair. For one edge of the current box it reads three sparse strips of
// the raster: the band just inside the edge, the strip between the chosen
// box's edge and the current one ("outside", where the mask is) and
// reference strips well inside the box and through its centre; a band that
// looks like the outside and unlike the inside is mask, not picture.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

enum class BoxEdge : std::uint8_t { kLeft, kTop, kRight, kBottom };

// "left", "top", "right" or "bottom", as the records name edges.
const char* box_edge_name(BoxEdge edge);

struct StripSamples {
    std::vector<double> band;
    std::vector<double> outside;
    // The reference strip at the look distance, then the centre strip.
    std::vector<double> inside;
};

// The strips of `edge` of the current box, `band` pixels deep, the reference
// strip `look` pixels further in. The raster is read directly (no rotation),
// every max(1, smaller side / 90)-th row and column. Coordinates wrap as
// unsigned numbers and reach the sampler as signed ones, so a strip that
// would start before the raster is clipped and one that is inverted (the
// current edge outside the chosen one) is empty.
StripSamples sample_edge_strips(const LumaRaster& raster, BoxEdge edge,
                                const FrameCandidate& chosen, const CropBox& current,
                                std::uint64_t band, std::uint64_t look);

// Sum in list order divided by the count; 0 for an empty list.
double strip_mean(std::span<const double> values);

// True when the band looks like mask: close to the outside and far from the
// inside, or flat beside a busy outside and a textured inside. False when
// any strip is empty.
bool band_is_mask_like(const StripSamples& strips);

}  // namespace kestrine
