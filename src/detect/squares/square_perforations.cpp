/*
 * Judges a square candidate by the holes found around it. One check needs only which hole rows
 * were found. The other takes the first band whose centre runs through the box and keeps the
 * candidate when that band looks like picture detail, or when no band is left inside the height
 * between the two hole rows. Brightness is sampled in a view turned by the box's own angle, so
 * columns and rows follow the frame's sides.
 */
#include "detect/squares/square_perforations.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/io/rotated_view.hpp"
#include "detect/squares/column_span.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrine {

namespace {

double span_median(const RotatedView& view, std::uint64_t column, const FrameCandidate& box) {
    const auto samples = sample_column_span(view, column, box.top, box.bottom);
    return median(std::vector<double>(samples.begin(), samples.end()));
}

// The brightest sample across the band at each position along the box.
std::vector<double> band_profile(const RotatedView& view, const PerforationBand& band,
                                 const FrameCandidate& box) {
    // Positions along the box are half-open, while the band's own range includes its end; the
    // thickness in band_tolerated counts that last line too.
    const std::uint64_t first = band.vertical ? box.top : box.left;
    const std::uint64_t last = band.vertical ? box.bottom : box.right;
    std::vector<double> profile;
    profile.reserve(last > first ? last - first : 0);
    for (std::uint64_t p = first; p < last; ++p) {
        double brightest = 0.0;
        for (std::uint64_t q = band.start; q <= band.end; ++q) {
            const double s = band.vertical ? view.sample(q, p) : view.sample(p, q);
            brightest = std::max(brightest, s);
        }
        profile.push_back(brightest);
    }
    return profile;
}

// The one band of the photo, thin, through a frame with bright film beside
// it, and darker than that film: not holes but picture detail.
bool band_tolerated(const LumaRaster& raster, std::span<const PerforationBand> bands,
                    const PerforationBand& band, const FrameCandidate& box) {
    // The tests on numbers alone come first, so the raster is sampled only for a band that passed
    // them. With a pitch of 40, a band from 100 to 109 is 10 thick and stays under the limit of
    // 14. The negated comparison also refuses a pitch that is not a number.
    if (bands.size() != 1) return false;
    const double thickness = static_cast<double>(band.end) - static_cast<double>(band.start) + 1.0;
    if (!(thickness < 0.35 * band.pitch)) return false;
    const double width = static_cast<double>(box.right - box.left);
    // Twelve holes across the frame is the perforation row of the film edge.
    if (!band.vertical && std::fabs(12.0 * band.pitch / width - 1.0) < 0.13) return false;

    const RotatedView view(raster, box.angle);
    // The film is sampled a seventieth of the box width outside the frame, but at least 3 pixels:
    // 10 for a width of 700, 3 for 140. The left column stops at 0 because the unsigned
    // subtraction would wrap.
    const std::uint64_t o = std::max<std::uint64_t>(3, (box.right - box.left) / 70);
    const double beside_left = span_median(view, box.left > o ? box.left - o : 0, box);
    const double beside_right = span_median(view, box.right + o, box);
    if (!(beside_left >= 0.42 && beside_right >= 0.42)) return false;
    const std::vector<double> profile = band_profile(view, band, box);
    // The 0.9 quantile lets about a tenth of the positions be brighter without refusing the band.
    // Beside film of 0.60 and 0.70 the limit is 0.62; the cap of 0.94 counts only when both sides
    // exceed 0.92.
    return quantile(profile, 0.9) < std::min({beside_left + 0.02, beside_right + 0.02, 0.94});
}

}  // namespace

bool perforation_rows_fit(const PerforationRows& rows, bool bright_rows) {
    const bool both = rows.top_found && rows.bottom_found;
    const bool neither = !rows.top_found && !rows.bottom_found;
    return bright_rows ? both : both || neither;
}

bool band_inside(const PerforationBand& band, double left, double top, double right, double bottom,
                 double tan_angle) {
    const double lo = band.vertical ? left : top;
    const double hi = band.vertical ? right : bottom;
    const double along = band.vertical ? bottom - top : right - left;
    // For a box 1000 long and a tangent of 0.02, m is 12, so with a left edge at 100 a vertical
    // band centred on 110 counts as outside.
    const double m = along * 0.5 * std::fabs(tan_angle) + 2.0;
    const double centre = (static_cast<double>(band.start) + static_cast<double>(band.end)) / 2.0;
    return lo + m < centre && centre < hi - m;
}

bool perforation_bands_allow(const LumaRaster& raster, std::span<const PerforationBand> bands,
                             const FrameCandidate& box, const PerforationRows& rows) {
    const double t = std::tan(deg_to_rad(box.angle));
    const auto left = static_cast<double>(box.left);
    const auto right = static_cast<double>(box.right);
    const auto inside = [&](double top, double bottom) {
        // Captured by value, because the returned test outlives the call that holds top and
        // bottom.
        return [=](const PerforationBand& band) {
            return band_inside(band, left, top, right, bottom, t);
        };
    };
    const auto first =
        std::find_if(bands.begin(), bands.end(),
                     inside(static_cast<double>(box.top), static_cast<double>(box.bottom)));
    if (first == bands.end()) return true;
    if (band_tolerated(raster, bands, *first, box)) return true;
    // Rows of holes above and below mark where the frame really is; a band
    // outside that span is the film edge the box merely reached into.
    if (!rows.top_found || !rows.bottom_found) return false;
    const auto top = static_cast<double>(rows.top_inset);
    const double bottom =
        static_cast<double>(raster.height) - static_cast<double>(rows.bottom_inset);
    // Every band is tested again, not just the first. Only top and bottom have moved, so a
    // vertical band sees no more than a changed margin.
    return std::none_of(bands.begin(), bands.end(), inside(top, bottom));
}

}  // namespace kestrine
