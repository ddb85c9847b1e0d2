#include "detect/scoring/gradient_profiles.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/scoring/pick_peaks.hpp"
#include "detect/scoring/prior_lines.hpp"
#include "detect/scoring/smooth_profile.hpp"
#include "detect/scoring/step_sums.hpp"

#include <cmath>
#include <utility>

namespace kestrine {

namespace {

// The profiles of the sums, with the lines picked from them; the prior's
// lines are added by the caller.
GradientProfiles condense(StepSums sums, std::uint64_t width, std::uint64_t height) {
    to_mean_magnitudes(sums.rows, width);
    to_mean_magnitudes(sums.columns, height);

    const std::uint64_t half_window = profile_half_window(width, height);
    GradientProfiles out;
    out.row_profile = smooth_profile(sums.rows, half_window);
    out.column_profile = smooth_profile(sums.columns, half_window);
    out.column_lines = pick_peaks(out.column_profile, 32);
    out.row_lines = pick_peaks(out.row_profile, 32);
    return out;
}

// fmax keeps the other operand when one is not a number, and the floor
// replaces a not-a-number result: the scale divides later scores.
void set_scale(GradientProfiles& out) {
    const double upper = std::fmax(quantile(out.row_profile, 0.95), quantile(out.column_profile, 0.95));
    out.scale = std::fmax(upper, 1e-6);
}

}  // namespace

GradientProfiles gradient_profiles(const LumaRaster& raster, const std::optional<PerforationPrior>& prior) {
    GradientProfiles out = condense(step_sums(raster), raster.width, raster.height);
    out.column_lines = span_profile_peaks(
        band_boundary_positions(std::move(out.column_lines), prior, LineOrientation::columns, raster.width),
        raster, prior, LineOrientation::columns);
    out.row_lines = span_profile_peaks(
        band_boundary_positions(std::move(out.row_lines), prior, LineOrientation::rows, raster.height),
        raster, prior, LineOrientation::rows);
    set_scale(out);
    return out;
}

GradientProfiles gradient_profiles(StepSums sums, std::uint64_t width, std::uint64_t height) {
    GradientProfiles out = condense(std::move(sums), width, height);
    set_scale(out);
    return out;
}

}  // namespace kestrine
