/*
 * Turns the list of perforation bands into a scale, two limits for the frame and a film-base
 * level. One orientation must supply a pair of bands whose spacing and pitch imply nearly the same
 * pixels per millimetre. The limits are then measured inwards from the pair's centres, and the
 * strips left between holes and limits supply the base samples. The base is optional: without
 * enough samples the geometry is still returned.
 */
#include "detect/sprockets/perforation_prior.hpp"

#include "debug_text.hpp"
#include "detect/io/luma_pixel.hpp"
#include "numeric.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrine {

namespace {

// Distance between the centres of the two perforation rows across 35 mm
// film, and the hole pitch along a row, in millimetres.
constexpr double kRowDistanceMm = 29.02;
constexpr double kPitchMm = 4.75;

double band_centre(const PerforationBand& b) { return static_cast<double>(b.start + b.end) / 2.0; }

// Holds copies, because the vector the pair is picked from is local to the matching function. b0
// and b1 keep list order, so b0 need not be the lower one.
struct Match {
    PerforationBand b0;
    PerforationBand b1;
    double scale_rows = 0.0;
    double scale_pitch = 0.0;
};

// The two bands of one orientation when there are exactly two, their pitches
// agree and their distance agrees with the pitch's scale.
std::optional<Match> match_orientation(const std::vector<PerforationBand>& bands, bool vertical) {
    std::vector<PerforationBand> same;
    for (const PerforationBand& b : bands) {
        if (b.vertical == vertical) same.push_back(b);
    }
    // A third band in this orientation rejects it outright; no attempt is made to pick the best
    // pair.
    if (same.size() != 2) return std::nullopt;
    const PerforationBand& b0 = same[0];
    const PerforationBand& b1 = same[1];
    // Written as a negated `<=` so that a NaN ratio, as from two zero pitches, is rejected too.
    if (!(std::fabs(b0.pitch / b1.pitch - 1.0) <= 0.1)) return std::nullopt;
    const double c0 = band_centre(b0);
    const double c1 = band_centre(b1);
    const double scale_rows = std::fabs(c1 - c0) / kRowDistanceMm;
    const double scale_pitch = ((b0.pitch + b1.pitch) / 2.0) / kPitchMm;
    // Centres 290.2 pixels apart give 10 pixels per millimetre, as does a pitch of 47.5; with that
    // pitch, centres 350 apart give about 12.06 and fail.
    if (!(std::fabs(scale_rows / scale_pitch - 1.0) <= 0.08)) return std::nullopt;
    return Match{b0, b1, scale_rows, scale_pitch};
}

}  // namespace

std::optional<PerforationPrior> estimate_perforation_prior(
    const LumaRaster& raster, const std::vector<PerforationBand>& bands) {
    std::optional<Match> match = match_orientation(bands, false);
    if (!match) match = match_orientation(bands, true);
    if (!match) return std::nullopt;

    const bool vertical = match->b0.vertical;
    const double scale_rows = match->scale_rows;
    const bool b0_low = band_centre(match->b1) > band_centre(match->b0);
    const PerforationBand& low_band = b0_low ? match->b0 : match->b1;
    const PerforationBand& high_band = b0_low ? match->b1 : match->b0;
    const double low = band_centre(low_band) + 2.0 * scale_rows;
    const double high = band_centre(high_band) - 2.0 * scale_rows;

    // Film base: the strips between each perforation row and the line 2 mm
    // inside it, sampled every third position over the middle three fifths
    // of the band's length.
    const std::uint64_t across = vertical ? raster.height : raster.width;
    // Ranges are half-open. For a low band 5..20 at scale 10, low is 32.5 and rows 22 to 30 are
    // read; a band reaching too far in leaves the range empty.
    const std::uint64_t r1_begin = low_band.end + 2;
    const std::uint64_t r1_end = saturate_cast<std::uint64_t>(std::floor(low - 1.0));
    const std::uint64_t r2_begin = saturate_cast<std::uint64_t>(std::ceil(high + 1.0));
    // The test keeps the unsigned subtraction from wrapping; an end of 0 makes the range empty.
    const std::uint64_t r2_end = high_band.start < 2 ? 0 : high_band.start - 2;
    const std::uint64_t o_begin = across / 5;
    const std::uint64_t o_end = 4 * across / 5;
    std::vector<double> samples;
    auto sample_range = [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t a = begin; a < end; ++a) {
            for (std::uint64_t o = o_begin; o < o_end; o += 3) {
                samples.push_back(vertical ? luma_pixel(raster, a, o) : luma_pixel(raster, o, a));
            }
        }
    };
    sample_range(r1_begin, r1_end);
    sample_range(r2_begin, r2_end);

    std::optional<double> base;
    if (samples.size() >= 100) {
        const auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
        // TotalLess also orders NaN samples, which plain `<` cannot do consistently.
        std::nth_element(samples.begin(), mid, samples.end(), TotalLess{});
        base = *mid;
    }

    PerforationPrior prior;
    prior.base = base;
    prior.low = low;
    prior.high = high;
    prior.scale_rows = scale_rows;
    prior.vertical = vertical;
    if (trace_enabled()) trace_line(perforation_prior_trace_text(prior, match->scale_pitch));
    // Scale 10 gives 7.5 pixels; below scale 4 the floor of 3 applies.
    prior.margin = std::max(0.75 * scale_rows, 3.0);
    return prior;
}

// Omits the margin, which the caller sets only after tracing.
std::string perforation_prior_trace_text(const PerforationPrior& prior, double scale_pitch) {
    return "perforation prior: vertical=" + debug_bool(prior.vertical) +
           " scale_rows=" + fixed_real(prior.scale_rows, 2) +
           " scale_pitch=" + fixed_real(scale_pitch, 2) + " low=" + fixed_real(prior.low, 1) +
           " high=" + fixed_real(prior.high, 1) + " base=" + debug_optional_real(prior.base);
}

}  // namespace kestrine
