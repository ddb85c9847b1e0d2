// The slope of one gap edge: in evenly spaced rows the strongest one-pixel
// step near a column, fitted by a straight line (column on row).
#pragma once

#include "luma_raster.hpp"

#include <cstdint>

namespace kestrine {

enum class EdgeFitStatus : std::uint8_t {
    kWeak = 0,  // a line, but short or ragged
    kGood = 1,  // a long, straight line
    kNone = 2,  // too few points, off-centre, or too many outliers
};

struct EdgePointsLine {
    EdgeFitStatus status = EdgeFitStatus::kNone;
    double slope = 0.0;  // columns per row; 0 with kNone

    bool operator==(const EdgePointsLine&) const = default;
};

// The line through the steps within max(4, H / 80) columns of x0 that fall
// toward the inside: direction +1.0 for a left edge (brighter on the left),
// -1.0 for a right edge.
EdgePointsLine fit_edge_points_line(const LumaRaster& raster, std::uint64_t x0, double direction);

}  // namespace kestrine
