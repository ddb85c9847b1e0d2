/*
 * Chooses how to fit the frame by whether the perforation prior spans the strip across the image,
 * then lets the post-fit gates confirm or drop the result. With such a prior only the film-base
 * fit runs, and its failure is final; otherwise the dark-border fit goes first and the side-level
 * fit runs when that one finds nothing. The film-base and side-level routes both sample the four
 * sides, settle one level per side and hand these to the four-edge fit.
 */
#include "detect/close/detect_35mm_strip.hpp"

#include "detect/close/dark_border_fit.hpp"
#include "detect/close/four_edge_fit.hpp"
#include "detect/close/post_fit_gates.hpp"
#include "detect/close/side_level_histograms.hpp"
#include "detect/close/side_sampling.hpp"

namespace kestrine {

namespace {

// The prior's two perforation rows span the strip across the width of the
// image: the edges lie at the film base's level.
bool prior_spans_strip(const std::optional<PerforationPrior>& prior, std::uint64_t height) {
    if (!prior || prior->vertical) return false;
    // Rows at 60 and 320 in a height of 400 give 0.65 and pass. A prior whose high lies below its
    // low gives a negative share and fails.
    const double share = (prior->high - prior->low) / double(height);
    return share >= 0.53 && share <= 0.76;
}

std::optional<FormatResult> fit_at_film_base(const LumaRaster& raster,
                                             const PerforationPrior& prior, double max_rotation) {
    // Without a plausible film-base level nothing else is trusted either.
    if (!prior.base || !(*prior.base >= 0.4 && *prior.base <= 0.965)) return std::nullopt;
    const double level = *prior.base;
    const std::array<SideProfiles, 4> sets = sample_side_profiles(raster, ProfileLayout::prior, 0);
    const std::array<SideHistogram, 4> histograms = side_level_histograms(sets);
    // Top and bottom (1 and 3) take the film base as it stands; left and right (0 and 2) get
    // levels worked out from it and the histograms.
    const std::array<double, 4> levels{side_level(true, level, histograms, 0), level,
                                       side_level(true, level, histograms, 2), level};
    return fit_four_edges(raster, sets, prior, levels, max_rotation, false);
}

std::optional<FormatResult> fit_at_side_levels(const LumaRaster& raster, double max_rotation) {
    const std::array<SideProfiles, 4> sets = sample_side_profiles(raster, ProfileLayout::wide, 0);
    // When the bright fit fails, the same profiles go on to the histogram route below, so the
    // sides are sampled once.
    if (const std::optional<double> bright = bright_surround_level(sets)) {
        const std::array<double, 4> levels{*bright, *bright, *bright, *bright};
        std::optional<FormatResult> found =
            fit_four_edges(raster, sets, std::nullopt, levels, max_rotation, true);
        if (found) return found;
    }
    const std::array<SideHistogram, 4> histograms = side_level_histograms(sets);
    const std::optional<double> level = shared_histogram_level(histograms);
    if (!level) return std::nullopt;
    const std::array<double, 4> levels{side_level(false, *level, histograms, 0), *level,
                                       side_level(false, *level, histograms, 2), *level};
    return fit_four_edges(raster, sets, std::nullopt, levels, max_rotation, false);
}

}  // namespace

std::optional<FormatResult> detect_35mm_strip(const DetectContext& context, double max_rotation) {
    const LumaRaster& raster = context.raster;
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    // A raster of 600 x 350 passes here but fails the ratio test at 1.71; at width 600 the height
    // must be at least 353. This check also keeps a zero height out of the division.
    if (W < 600 || H < 350) return std::nullopt;
    const double ratio = double(W) / double(H);
    if (!(ratio >= 1.35 && ratio <= 1.7)) return std::nullopt;

    std::optional<FormatResult> found;
    if (prior_spans_strip(context.prior, H)) {
        found = fit_at_film_base(raster, *context.prior, max_rotation);
    } else {
        found = fit_dark_border_strip(raster, max_rotation);
        if (!found) found = fit_at_side_levels(raster, max_rotation);
    }
    // The gates read found->chosen, so the test for a result has to come first.
    if (!found || !passes_post_fit_gates(raster, context.bands, found->chosen)) {
        return std::nullopt;
    }
    return found;
}

}  // namespace kestrine
