// Candidate line positions from a smoothed edge-strength profile: the
// strongest local maxima, spread over the whole range so that one busy
// region cannot take every line, kept apart so that one wide edge does not
// yield several lines, plus the two border positions when the profile still
// rises towards the raster's edge there.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

// Ascending indices, at most `budget` + 2 (the border lines come on top of
// the budget). Profiles of fewer than 8 entries give no lines.
//
// Candidates are the local maxima (plateaus included) at indices 2 .. n - 3
// reaching max(median / 2, 5e-4), strongest first (total order, equal values
// in index order). A stratified pass cuts the range into max(1, budget / 2)
// strata and takes at most two per stratum; a fill pass then takes the rest
// of the budget in strength order. No two lines taken by these passes are
// closer than max(3, floor(0.008 n)). Indices 2 and n - 3 are added when
// they reach max(median / 2, 0.025), the profile rises beyond them towards
// the border, and no line lies within max(5, floor(0.015 n)) of them.
std::vector<std::uint64_t> pick_peaks(std::span<const double> profile, std::uint64_t budget);

}  // namespace kestrine
