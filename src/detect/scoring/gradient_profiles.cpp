#include "detect/scoring/gradient_profiles.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/scoring/pick_peaks.hpp"
#include "detect/scoring/prior_lines.hpp"
#include "detect/scoring/smooth_profile.hpp"
#include "detect/scoring/step_sums.hpp"

#include <cmath>
#include <utility>

namespace kestrine {

GradientProfiles gradient_profiles(const LumaRaster& raster, const std::optional<PerforationPrior>& prior) {
    StepSums sums = step_sums(raster);
    to_mean_magnitudes(sums.rows, raster.width);
    to_mean_magnitudes(sums.columns, raster.height);

    const std::uint64_t half_window = profile_half_window(raster.width, raster.height);
    GradientProfiles out;
    out.row_profile = smooth_profile(sums.rows, half_window);
    out.column_profile = smooth_profile(sums.columns, half_window);

    out.column_lines = span_profile_peaks(
        band_boundary_positions(pick_peaks(out.column_profile, 32), prior, LineOrientation::columns, raster.width),
        raster, prior, LineOrientation::columns);
    out.row_lines = span_profile_peaks(
        band_boundary_positions(pick_peaks(out.row_profile, 32), prior, LineOrientation::rows, raster.height),
        raster, prior, LineOrientation::rows);

    // fmax keeps the other operand when one is not a number, and the floor
    // replaces a not-a-number result: the scale divides later scores.
    const double upper = std::fmax(quantile(out.row_profile, 0.95), quantile(out.column_profile, 0.95));
    out.scale = std::fmax(upper, 1e-6);
    return out;
}

}  // namespace kestrine
