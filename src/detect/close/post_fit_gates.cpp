/*
 * Decides whether a fitted box may stand although perforation bands were found in the raster.
 * Bands matter once the centre of at least one lies inside the box. A lone vertical band is first
 * tried as a thin column within a frame of 35 mm width, and a verdict from that test is final. In
 * the remaining cases the box must nearly fill the raster, and the band areas must be no brighter
 * than its side margins.
 */
#include "detect/close/post_fit_gates.hpp"

#include "detect/close/perforation_pitch.hpp"
#include "detect/io/luma_pixel.hpp"
#include "detect/io/raster_stats.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrine {

namespace {

struct BoxSize {
    std::uint64_t w = 0;
    std::uint64_t h = 0;
};

double band_centre(const PerforationBand& band) {
    return (double(band.start) + double(band.end)) / 2.0;
}

// Tests the band's centre, not its full width. The margin e grows with tilt because a rotated edge
// strays from the upright box by up to half its length times the tangent: a height of 1000 and a
// tilt of 0.01 give 2 + 5 = 7 pixels.
bool band_inside(const PerforationBand& band, const FrameCandidate& box, const BoxSize& size,
                 double tilt) {
    const double c = band_centre(band);
    if (band.vertical) {
        const double e = 2.0 + (double(size.h) / 2.0) * tilt;
        return double(box.left) + e < c && c < double(box.right) - e;
    }
    const double e = 2.0 + (double(size.w) / 2.0) * tilt;
    return double(box.top) + e < c && c < double(box.bottom) - e;
}

// Whether a lone thin column of holes inside a frame of 35 mm width (at the
// pitch of the holes along the top or bottom border) is harmless. nullopt:
// the band is not such a column, and the general test decides.
std::optional<bool> single_column_verdict(const LumaRaster& raster, const PerforationBand& band,
                                          const FrameCandidate& box, const BoxSize& size) {
    const double h = double(size.h);
    // The column must run for more than six of its own pitches and be thinner than a quarter of
    // one; otherwise this test has no opinion. A NaN pitch also ends here, since the comparison is
    // negated.
    if (!(h > 6.0 * band.pitch)) return std::nullopt;
    if (!(double(band.end - band.start + 1) < 0.25 * band.pitch)) return std::nullopt;
    const HalfFramePerforation border = half_frame_perforation_test(raster, size.h);
    if (!border.found || !(0.75 * border.pitch > band.pitch)) return std::nullopt;
    // One border pitch is 4.75 mm, so a box 720 pixels wide at a pitch of 95 measures 36 mm.
    const double width_mm = 4.75 * double(size.w) / border.pitch;
    if (!(width_mm >= 34.0 && width_mm <= 38.0)) return std::nullopt;

    const std::vector<double> profile =
        row_max_profile(raster, band.start, band.end, box.top, box.bottom);
    // Near-white rows making up roughly 3% of the height are enough to settle it as perforations.
    if (quantile(profile, 0.97) >= 0.97) return false;
    // Lit holes all along the frame are perforations; a few bright rows in
    // one half are picture content.
    const std::size_t half = std::size_t(size.h / 2);
    const auto bright = [&](std::size_t from, std::size_t to) {
        return double(std::count_if(profile.begin() + std::ptrdiff_t(from),
                                    profile.begin() + std::ptrdiff_t(to),
                                    [](double v) { return v >= 0.9; }));
    };
    // At a band pitch of 40 the limit is 10 rows: the column is harmless if either half has fewer
    // than 10 bright rows, and counts as perforations if both reach 10.
    const double limit = 0.25 * band.pitch;
    return bright(0, half) < limit || bright(half, profile.size()) < limit;
}

// Median brightness of 32 rows of one margin column beside the box.
double margin_level(const LumaRaster& raster, std::uint64_t column, const FrameCandidate& box,
                    const BoxSize& size) {
    std::vector<double> samples;
    samples.reserve(32);
    for (std::uint64_t i = 0; i < 32; ++i) {
        // The rows run from 4/40 to 35/40 of the box height, which keeps the samples off the
        // corners; for a height of 400 that is top + 40 to top + 350.
        samples.push_back(luma_pixel(raster, column, box.top + (4 + i) * size.h / 40));
    }
    return median(std::move(samples));
}

// Accepts bands inside a box that covers at least 86% of the raster both ways, provided they look
// like picture texture. Cheap geometric checks come first, then the margin levels, and the pixel
// scan of each band last. Every band is judged here, including those whose centre lies outside the
// box. The caller must pass at least one band, because the first serves as the reference for the
// others.
bool full_frame_verdict(const LumaRaster& raster, std::span<const PerforationBand> bands,
                        const FrameCandidate& box, const BoxSize& size) {
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    if (!(100 * size.w >= 86 * W && 100 * size.h >= 86 * H)) return false;
    const PerforationBand& first = bands.front();
    const double first_centre = band_centre(first);
    // Bands must share one direction, have a fine pitch and lie close together, within a quarter
    // of the box size of the first one's centre.
    for (const PerforationBand& band : bands) {
        if (band.vertical != first.vertical) return false;
        if (!(12.0 * band.pitch < double(size.h))) return false;
        const double spread = 0.25 * double(band.vertical ? size.w : size.h);
        if (!(std::abs(band_centre(band) - first_centre) <= spread)) return false;
    }

    // A box that reaches the right border has no margin beyond it; its
    // margin column is the last one.
    const std::uint64_t right_column = std::min((box.right + W) / 2, W - 1);
    // Both margins must be fairly bright and nearly equal, otherwise they give no dependable level
    // to compare the bands with.
    const double left_level = margin_level(raster, box.left / 2, box, size);
    const double right_level = margin_level(raster, right_column, box, size);
    if (!(left_level >= 0.4 && right_level >= 0.4 && std::abs(left_level - right_level) <= 0.05)) {
        return false;
    }
    const double high = std::max(left_level, right_level);

    // Holes are brighter than the film around the frame; band areas no
    // brighter than the margins are picture, not perforations.
    for (const PerforationBand& band : bands) {
        const std::uint64_t from = band.vertical ? box.top : box.left;
        const std::uint64_t to = band.vertical ? box.bottom : box.right;
        const double across = double(band.end - band.start + 1);
        std::vector<double> maxima;
        std::vector<double> means;
        // Each position along the band yields its brightest pixel and its mean across the band.
        // The maxima catch small holes, while the means catch a general brightening. Both band
        // ends are inclusive, as in the width above.
        for (std::uint64_t pos = from; pos < to; ++pos) {
            double largest = 0.0;
            double sum = 0.0;
            for (std::uint64_t j = band.start; j <= band.end; ++j) {
                const double v =
                    band.vertical ? luma_pixel(raster, j, pos) : luma_pixel(raster, pos, j);
                largest = std::max(largest, v);
                sum += v;
            }
            maxima.push_back(largest);
            means.push_back(sum / across);
        }
        // With a margin level of 0.5 the maxima must stay below 0.535 and the means below 0.518.
        // The cap of 0.94 takes over once the level exceeds 0.905.
        if (!(quantile(maxima, 0.97) < std::min(high + 0.035, 0.94))) return false;
        if (!(quantile(means, 0.97) < high + 0.018)) return false;
    }
    return true;
}

}  // namespace

// Columns include last, but rows stop before bottom, so the profile has bottom - top entries, and
// none if the range is empty.
std::vector<double> row_max_profile(const LumaRaster& raster, std::uint64_t first,
                                    std::uint64_t last, std::uint64_t top, std::uint64_t bottom) {
    std::vector<double> profile;
    for (std::uint64_t y = top; y < bottom; ++y) {
        double largest = 0.0;
        for (std::uint64_t x = first; x <= last; ++x) {
            largest = std::max(largest, luma_pixel(raster, x, y));
        }
        profile.push_back(largest);
    }
    return profile;
}

bool passes_post_fit_gates(const LumaRaster& raster, std::span<const PerforationBand> bands,
                           const FrameCandidate& box) {
    if (bands.empty()) return true;
    // The differences are unsigned, so the box must have left <= right and top <= bottom or the
    // sizes wrap around.
    const BoxSize size{box.right - box.left, box.bottom - box.top};
    const double tilt = std::abs(std::tan(deg_to_rad(box.angle)));
    const bool any_inside = std::any_of(bands.begin(), bands.end(), [&](const PerforationBand& b) {
        return band_inside(b, box, size, tilt);
    });
    if (!any_inside) return true;
    if (bands.size() == 1 && bands.front().vertical) {
        // An empty optional means undecided and falls through to the full-frame test; a false
        // verdict rejects the box at once.
        if (const std::optional<bool> verdict =
                single_column_verdict(raster, bands.front(), box, size)) {
            return *verdict;
        }
    }
    return full_frame_verdict(raster, bands, box, size);
}

}  // namespace kestrine
