// The gap lines of a square-frame search. Between two frames of a
// medium-format strip lies a narrow band of unexposed film, brighter than the
// pictures in a negative scan; seen from the frame in the middle of the
// preview, the band at each side is a step from bright outside to darker
// inside. A GapLine is one such step found on one side of the raster.
#pragma once

#include <cstdint>

namespace kestrine {

// The side of the raster a gap line is sought on. The detectors count the
// right side's columns from the right border (column c is raster column
// W - 1 - c), so that on both sides "outside" is toward the nearer border.
enum class GapSide : std::uint8_t { kLeft = 0, kRight = 1 };

struct GapLine {
    // Raster column of the frame edge, counted from the left raster border
    // on both sides.
    std::uint64_t x = 0;
    // Brightness of the gap band.
    double level = 0.0;
    // Strength of the step: a share-weighted sum in [-1, 1], or for the
    // statistical detector a t-statistic.
    double score = 0.0;

    bool operator==(const GapLine&) const = default;
};

}  // namespace kestrine
