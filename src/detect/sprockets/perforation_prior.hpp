// The 35 mm scale prior: two parallel perforation bands of matching pitch
// whose distance agrees with the film's geometry (row centres 29.02 mm
// apart, holes 4.75 mm apart) give the pixels per millimetre across the
// film, the two lines 2 mm inside the perforation rows between which the
// frame must lie, and the brightness of the bare film base.
#pragma once

#include "detect/sprockets/perforation_bands.hpp"
#include "luma_raster.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct PerforationPrior {
    std::optional<double> base;  // film-base brightness beside the holes
    double low = 0.0;            // band-axis position 2 mm inside the lower row
    double high = 0.0;           // band-axis position 2 mm inside the upper row
    double margin = 0.0;         // tolerance for an edge lying on low or high
    double scale_rows = 0.0;     // pixels per millimetre across the film
    bool vertical = false;       // orientation of the two bands

    bool operator==(const PerforationPrior&) const = default;
};

// The prior from exactly two parallel bands of one orientation (horizontal
// tried first); none when no orientation matches. Writes the prior trace
// line when tracing is on and a prior is accepted.
std::optional<PerforationPrior> estimate_perforation_prior(
    const LumaRaster& raster, const std::vector<PerforationBand>& bands);

// "perforation prior: vertical=... scale_rows=... scale_pitch=... low=...
// high=... base=..."
std::string perforation_prior_trace_text(const PerforationPrior& prior, double scale_pitch);

}  // namespace kestrine
