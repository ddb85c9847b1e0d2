// Rows of bright, evenly spaced perforation holes along the edges of 35 mm
// film. A band is a straight strip of the working raster, horizontal (rows
// start..end) or vertical (columns start..end), in which bright holes repeat
// at a regular pitch. The band search runs once per photo, before any frame
// search; its list steers the format choice and the 35 mm scale prior.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {

struct PerforationBand {
    bool vertical = false;     // true: holes stacked down a column band
    std::uint64_t start = 0;   // first row (or column) of the band
    std::uint64_t end = 0;     // last row (or column), inclusive
    double pitch = 0.0;        // hole spacing along the band, in pixels

    bool operator==(const PerforationBand&) const = default;
};

// Finds the bands of holes at least as bright as `white_level`: the
// horizontal bands first, then the vertical ones. Writes the bands trace
// line when tracing is on.
std::vector<PerforationBand> find_perforation_bands(const LumaRaster& raster, double white_level);

// `[PerforationBand { vertical: false, start: 5, end: 20, pitch: 30.0 }, ...]`
std::string debug_perforation_bands(const std::vector<PerforationBand>& bands);

// "perforation bands (threshold 0.900): [...]"
std::string perforation_bands_trace_text(double white_level,
                                         const std::vector<PerforationBand>& bands);

}  // namespace kestrine
