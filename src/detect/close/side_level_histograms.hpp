// Brightness levels read from the outer parts of the four side profile sets:
// the level of the film base or surround from which the frame edges step
// down. Without a perforation prior the close fit has no film-base reading,
// so it takes the level from the image: a bright surround on (nearly) every
// side, or else the dominant brightness of the sides' histograms.
#pragma once

#include "detect/close/side_profiles.hpp"

#include <array>
#include <optional>

namespace kestrine {

// Bins for the levels 0.00 to 1.00 in steps of 0.01.
using SideHistogram = std::array<double, 101>;

// Per side, the samples of the outer part of every profile (the first A / 9
// samples of a set that starts at most 4 deep, else the candidate depths
// start .. depth - 1) counted in bins (halves rounded to even), then smoothed
// with the weights 1 2 3 2 1 and divided by the samples per profile. Only
// the bins 40 to 97 are kept; the others stay 0.
std::array<SideHistogram, 4> side_level_histograms(const std::array<SideProfiles, 4>& sets);

// The level to trace one side at: without a prior, `level` itself. With a
// prior, the strongest bin within 0.09 of `level` (the lower bin among
// equals), as its level; `level` when no bin is that close.
double side_level(bool has_prior, double level, const std::array<SideHistogram, 4>& histograms,
                  unsigned side);

// A bright surround: when at least three sides' outermost samples (the median
// over the profiles of the mean of the first three samples) are brighter than
// 0.96, the mean of the two middle side values.
std::optional<double> bright_surround_level(const std::array<SideProfiles, 4>& sets);

// The level shared by most sides: per bin the second smallest of the four
// sides' values; the brightest local maximum among the bins 41 to 96 that
// reaches a fifth of the largest of them. None when no bin qualifies.
std::optional<double> shared_histogram_level(const std::array<SideHistogram, 4>& histograms);

}  // namespace kestrine
