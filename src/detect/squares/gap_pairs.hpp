// The pairing fallback of the square search: a left and a right gap line one
// frame height apart, both bright, of one brightness, and both true steps
// down the middle rows. Any ambiguity gives no pair.
#pragma once

#include "detect/squares/gap_line.hpp"
#include "detect/squares/gap_lines.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <optional>

namespace kestrine {

struct GapPair {
    double score = 0.0;
    GapLine left;
    GapLine right;

    bool operator==(const GapPair&) const = default;
};

// The one pair of scan_gap_lines lines (in `mode` on both sides) that are h
// apart within 1.2 %. kUnevenBand pairs two strong lines (both >= 0.85);
// kWeakLine pairs a strong line (>= 0.6) with a weak one (<= 0.4) and moves
// the weak one H / 125 columns inward, where the frame's own edge lies.
// None when no pair or more than one qualifies.
std::optional<GapPair> pair_gap_lines(double shear, double h, const LumaRaster& raster,
                                      GapScanMode mode);

// Whether the raster steps down toward the inside at column x over the
// middle half of the rows, in at least three of their quarters and against
// no quarter: the step between the windows of H / 136 columns either side of
// x, weighed against the step between the windows beyond them.
bool vertical_step_test(const LumaRaster& raster, std::uint64_t x, GapSide side);

}  // namespace kestrine
