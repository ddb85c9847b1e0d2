// Windowed mean of a profile, the smoothing every edge-strength profile gets
// before its peaks are picked.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

// Entry i is the mean of s[max(0, i - h)] .. s[min(n, i + h + 1) - 1]; the
// windows are truncated at both ends and divided by their own length. Each
// window is summed afresh from its lowest index, starting from -0.0: a running
// sum would carry rounding from one window into the next. Profiles of at most
// two entries come back unchanged.
std::vector<double> smooth_profile(std::span<const double> values, std::uint64_t half_window);

// The half window of the profiles of a W x H raster: max(2, floor(min(W, H) / 250)).
std::uint64_t profile_half_window(std::uint64_t width, std::uint64_t height);

}  // namespace kestrine
