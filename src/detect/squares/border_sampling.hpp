// How the border-line measurements read the raster: directly (no rotation),
// by raster column and by distance from the top or the bottom raster edge.
#pragma once

#include "detect/squares/border_line.hpp"
#include "detect/squares/gap_sampling.hpp"
#include "luma_raster.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrine {

// Distance 0 is row 0 for the top side and row H - 1 for the bottom side.
// Columns outside the raster read its first or last column; distances beyond
// the far edge (only rasters a few rows high get there) read the last row
// instead of wrapping.
class EdgeDistanceReader {
public:
    EdgeDistanceReader(const LumaRaster& raster, BorderSide side)
        : read_(raster), bottom_(side == BorderSide::kBottom) {}

    double operator()(std::int64_t x, std::uint64_t distance) const {
        const std::uint64_t last = read_.height() - 1;
        const std::uint64_t d = std::min(distance, last);
        return read_(x, bottom_ ? last - d : d);
    }

    std::uint64_t width() const { return read_.width(); }
    std::uint64_t height() const { return read_.height(); }

private:
    ColumnReader read_;
    bool bottom_;
};

}  // namespace kestrine
