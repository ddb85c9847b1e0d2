// Frame edges are long straight brightness steps along the rows and columns
// of the (possibly rotated) working raster. gradient_profiles condenses one
// raster into two edge-strength profiles, one value per row and one per
// column, and picks from them the candidate row and column lines at which the
// ranking, the scorers and the per-angle search look for frame edges. With a
// 35 mm perforation prior the lines are completed with the prior's
// boundaries and with the peaks of a profile taken only between the
// perforation rows.
#pragma once

#include "detect/scoring/step_sums.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine {

struct GradientProfiles {
    std::vector<double> row_profile;           // H entries, smoothed
    std::vector<double> column_profile;        // W entries, smoothed
    std::vector<std::uint64_t> column_lines;   // ascending column indices
    std::vector<std::uint64_t> row_lines;      // ascending row indices
    double scale = 1e-6;  // common strength scale, at least 1e-6

    bool operator==(const GradientProfiles&) const = default;
};

// The kind of line being built: columns (the vertical frame edges) or rows.
enum class LineOrientation { columns, rows };

// Profile of a line: the absolute mean signed step across it (row y: the
// steps from row y - 1; column x: from column x - 1; the first row and
// column have none and hold 0), smoothed; lines from pick_peaks with a
// budget of 32 each, completed from the prior; scale = the larger 0.95
// quantile of the two profiles, at least 1e-6.
GradientProfiles gradient_profiles(const LumaRaster& raster, const std::optional<PerforationPrior>& prior);

// The same profiles without a prior, from the step_sums of a width x height
// raster: all that they read of it.
GradientProfiles gradient_profiles(StepSums sums, std::uint64_t width, std::uint64_t height);

}  // namespace kestrine
