/*
 * Fits a frame on a strip of film with dark borders along the top and bottom of the image. The
 * measured perforation pitch is the scale between pixels and millimetres, so later steps can check
 * sizes against real film dimensions. The left and right edges are traced first, because the top
 * and bottom traces span only the columns between them. The four lines then yield one weighted
 * rotation, which is imposed on all of them for the size checks and the final insets. Each gate
 * that fails ends the fit with none.
 */
#include "detect/close/dark_border_fit.hpp"

#include "detect/close/candidate_from_rect.hpp"
#include "detect/close/close_sides.hpp"
#include "detect/close/line_intercepts.hpp"
#include "detect/close/perforation_pitch.hpp"
#include "detect/close/side_profiles.hpp"
#include "detect/io/luma_pixel.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrine {

namespace {

// The spacing of 35 mm film perforations: a measured pitch of 95 pixels means 20 pixels per
// millimetre.
constexpr double kPitchMm = 4.75;
constexpr double kMinFrameWidthMm = 34.3;
constexpr double kMaxFrameWidthMm = 37.7;

// What the left and right traces share: the rows they span, the pitch and the
// deepest inset a side edge may have.
struct StripGeometry {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    double pitch = 0.0;
    std::uint64_t limit = 0;
};

std::optional<EdgeLine> fit_side_edge(const LumaRaster& raster, unsigned side,
                                      const StripGeometry& g) {
    return fit_edge_spans(raster, side, g.from, g.to, 3, g.limit);
}

// Traces `side` again where a frame of legal width would put it, given the
// edge of the opposite side.
std::optional<EdgeLine> refit_from_opposite_edge(const LumaRaster& raster, unsigned side,
                                                 const EdgeLine& other, const StripGeometry& g) {
    // The distance from this side's border to the opposite edge. Taking off the widest and the
    // narrowest legal frame leaves the shallowest and deepest inset to search: with a width of
    // 1000, an opposite depth of 100 and a pitch of 95, that is roughly 146 to 215, the far end
    // capped by the limit.
    const double reach = double(raster.width) - double(median_edge_depth(other));
    std::uint64_t start =
        saturate_cast<std::uint64_t>(reach - kMaxFrameWidthMm * g.pitch / kPitchMm);
    if (start < 4) start = 3;
    const std::uint64_t depth = std::min(
        saturate_cast<std::uint64_t>(reach - kMinFrameWidthMm * g.pitch / kPitchMm) + 1, g.limit);
    return fit_edge_spans(raster, side, g.from, g.to, start, depth);
}

// The top or bottom edge between the side edges (kept q2 away from them),
// just inside the dark border `margin` rows deep.
std::optional<EdgeLine> fit_top_bottom_edge(const LumaRaster& raster, unsigned side,
                                            std::uint64_t margin, std::uint64_t from,
                                            std::uint64_t to) {
    // The test comes before the subtraction because the unsigned margin would wrap below 2. At a
    // height of 1000 and a margin of 60 the search runs from 58 to 140.
    std::uint64_t start = margin < 2 ? 0 : margin - 2;
    if (start < 4) start = 3;
    return fit_edge_spans(raster, side, from, to, start, margin + 2 * raster.height / 25);
}

// The median run length of the 64 columns (the floor of the two middle runs'
// mean).
std::uint64_t border_margin(StripColumns runs) {
    // Sorting works on the by-value copy, so the caller's runs keep their column order.
    std::sort(runs.begin(), runs.end());
    return (runs[31] + runs[32]) / 2;
}

}  // namespace

StripColumns strip_columns(std::uint64_t width) {
    StripColumns columns{};
    // Spreads the columns from 10% to just under 89% of the width, leaving out both ends; a width
    // of 800 gives 80 to 710.
    for (std::uint64_t k = 0; k < kStripColumnCount; ++k) columns[k] = (8 + k) * width / 80;
    return columns;
}

bool dark_border_row(const LumaRaster& raster, std::uint64_t row) {
    int dark = 0;
    for (const std::uint64_t x : strip_columns(raster.width)) {
        if (luma_pixel(raster, x, row) < 0.2) ++dark;
    }
    // At least 48 columns must be dark, so up to 16 of the 64 may be bright without failing the
    // row.
    return dark > 47;
}

StripColumns dark_run_lengths(const LumaRaster& raster, const StripColumns& columns,
                              bool from_bottom) {
    StripColumns runs{};
    // Only a pixel brighter than 0.23 within this outer quarter ends a run; a column dark
    // throughout keeps its initial 0. Every run is therefore shorter than a quarter of the height,
    // which the strip arithmetic in fit_dark_border_strip relies on.
    const std::uint64_t reach = raster.height / 4;
    for (std::size_t k = 0; k < kStripColumnCount; ++k) {
        for (std::uint64_t i = 0; i < reach; ++i) {
            const std::uint64_t y = from_bottom ? raster.height - 1 - i : i;
            if (luma_pixel(raster, columns[k], y) > 0.23) {
                runs[k] = i;
                break;
            }
        }
    }
    return runs;
}

std::optional<EdgeLine> fit_edge_spans(const LumaRaster& raster, unsigned side, std::uint64_t from,
                                       std::uint64_t to, std::uint64_t start, std::uint64_t depth) {
    // An empty or reversed span must stop here, since the unsigned `to - from` below would wrap.
    if (!(from < to) || depth < 10 || start >= depth) return std::nullopt;
    std::vector<std::uint64_t> positions(kSideProfileCount);
    for (std::uint64_t k = 0; k < kSideProfileCount; ++k) {
        // Position 0 lands on `from` and position 71 on `to`: a span from 150 to 860 is sampled
        // every 10 pixels.
        positions[k] = from + k * (to - from) / 71;
    }
    const SideProfiles set = extract_profiles(raster, side, start, depth, positions, 0);
    std::optional<EdgeLine> line =
        trace_edge_line(set, TraceMode::plain_step, depth, 0.0, kSideSigns[side % 4]);
    if (!line || line->score < 0.3 || line->support() <= 42) return std::nullopt;
    return line;
}

std::uint64_t median_edge_depth(const EdgeLine& line) {
    std::vector<double> depths;
    depths.reserve(line.points.size());
    // The slope is ignored, so on a tilted edge this is a typical depth rather than the depth at
    // position 0.
    for (const EdgePoint& q : line.points) depths.push_back(q.depth);
    return saturate_cast<std::uint64_t>(round_half_even(median(std::move(depths))));
}

std::array<double, 4> side_median_offsets(const std::array<EdgeLine, 4>& lines, double slope) {
    std::array<double, 4> offsets{};
    for (std::size_t side = 0; side < 4; ++side) {
        std::vector<double> r;
        r.reserve(lines[side].points.size());
        for (const EdgePoint& q : lines[side].points) {
            // Removes the depth that the shared rotation explains, leaving the inset at position
            // 0. A point at depth 130 and position 500 under a slope of 0.02 gives 120 on a side
            // of sign 1 and 140 on a side of sign -1.
            r.push_back(q.depth - q.position * slope * double(kSideSigns[side]));
        }
        offsets[side] = median(std::move(r));
    }
    return offsets;
}

std::array<std::uint64_t, 4> side_intercepts(const std::array<EdgeLine, 4>& lines, double slope,
                                             double h, double w) {
    std::array<std::uint64_t, 4> insets{};
    for (std::size_t side = 0; side < 4; ++side) {
        // Left and right edges run along the frame's height, top and bottom edges along its width.
        const std::uint64_t extent = saturate_cast<std::uint64_t>(side % 2 == 0 ? h : w);
        insets[side] = intercept_limit(lines[side], extent, slope, kSideSigns[side]);
    }
    return insets;
}

std::optional<FormatResult> fit_dark_border_strip(const LumaRaster& raster, double max_rotation) {
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    // The height test must come first, or `H - 3` would wrap.
    if (H < 3 || !dark_border_row(raster, 2) || !dark_border_row(raster, H - 3)) {
        return std::nullopt;
    }
    const StripColumns columns = strip_columns(W);
    const std::uint64_t top_margin = border_margin(dark_run_lengths(raster, columns, false));
    const std::uint64_t bottom_margin = border_margin(dark_run_lengths(raster, columns, true));

    // Both runs are shorter than a quarter of the height, so the strip is
    // more than half of it.
    const std::uint64_t strip = H - top_margin - bottom_margin;
    const double strip_share = double(strip) / double(H);
    if (!(strip_share >= 0.67 && strip_share <= 0.89)) return std::nullopt;

    const HalfFramePerforation perforation =
        half_frame_perforation_test(raster, strip * 935 / 1000);
    if (!perforation.found) return std::nullopt;
    const double pitch = perforation.pitch;
    // A 24 mm frame in pixels at the measured pitch.
    const double frame_height = 24.0 * pitch / kPitchMm;
    // With a pitch of 95 the frame is 480 rows high, so a strip of 500 rows gives 0.96 and passes.
    const double fill = frame_height / double(strip);
    if (!(fill >= 0.83 && fill <= 1.03)) return std::nullopt;

    // Keeps the side traces 15% of the strip away from both dark borders.
    const std::uint64_t q = 15 * strip / 100;
    StripGeometry geometry;
    geometry.from = top_margin + q;
    geometry.to = H - q - bottom_margin;
    geometry.pitch = pitch;
    // Any deeper inset would leave less than 91% of the nominal frame width even with the other
    // edge at the image border. For a width of 800 and a frame height of 480 that is 800 - 655.2 =
    // 144.8, well below the 37% cap of 296.
    geometry.limit = saturate_cast<std::uint64_t>(
        std::min(double(W) - 0.91 * 1.5 * frame_height, 0.37 * double(W)));

    std::optional<EdgeLine> left = fit_side_edge(raster, 0, geometry);
    std::optional<EdgeLine> right = fit_side_edge(raster, 2, geometry);
    if (!left || !right) return std::nullopt;
    const double width_mm =
        (double(W) - double(median_edge_depth(*left)) - double(median_edge_depth(*right))) *
        kPitchMm / pitch;
    if (!(width_mm >= kMinFrameWidthMm && width_mm <= kMaxFrameWidthMm)) {
        // One side caught something else (a mask, a picture line): trust the
        // side whose partner can be found at a legal distance from it. When
        // both or neither can, there is no telling which side was wrong.
        std::optional<EdgeLine> new_left = refit_from_opposite_edge(raster, 0, *right, geometry);
        std::optional<EdgeLine> new_right = refit_from_opposite_edge(raster, 2, *left, geometry);
        if (new_left.has_value() == new_right.has_value()) return std::nullopt;
        // Both refits worked from the first traces; a line is replaced only now that both outcomes
        // are known.
        if (new_left) left = std::move(new_left);
        if (new_right) right = std::move(new_right);
    }

    // Signed values let crossed edges show up as a failed comparison instead of a wrapped, huge
    // width.
    const std::int64_t x_left = std::int64_t(median_edge_depth(*left));
    const std::int64_t x_right = std::int64_t(W) - std::int64_t(median_edge_depth(*right));
    if (!(x_right > x_left)) return std::nullopt;
    // Pulls the span in by 8% of the frame width at each end: edges at 100 and 850 give 160 to
    // 790.
    const std::int64_t q2 = 2 * (x_right - x_left) / 25;
    const std::uint64_t span_from = std::uint64_t(x_left + q2);
    const std::uint64_t span_to = std::uint64_t(x_right - q2);
    std::optional<EdgeLine> top = fit_top_bottom_edge(raster, 1, top_margin, span_from, span_to);
    std::optional<EdgeLine> bottom =
        fit_top_bottom_edge(raster, 3, bottom_margin, span_from, span_to);
    if (!top || !bottom) return std::nullopt;

    // The order left, top, right, bottom must match kSideSigns and the index use below. The four
    // optionals are moved from here and must not be read again.
    const std::array<EdgeLine, 4> lines{std::move(*left), std::move(*top), std::move(*right),
                                        std::move(*bottom)};
    double weighted = 0.0;
    double weights = 0.0;
    double score_sum = 0.0;
    for (const EdgeLine& line : lines) {
        weighted += line.slope * line.weight;
        weights += line.weight;
        score_sum += line.score;
    }
    // If every weight is 0 this is not a number, and the negated comparisons below then refuse the
    // fit.
    const double slope = weighted / weights;
    const double mean_score = score_sum / 4.0;
    if (!(mean_score >= 0.58)) return std::nullopt;
    // Degrees rounded to hundredths, so a slope of 0.02 becomes 1.15. The offsets and insets keep
    // using the unrounded slope.
    const double angle = round_half_away(std::atan(slope) * 57.29577951308232 * 100.0) / 100.0;
    if (!(std::abs(angle) <= std::abs(max_rotation))) return std::nullopt;
    for (const EdgeLine& line : lines) {
        // A slope difference of 0.011 is about 0.63 degrees; one edge further off than that
        // rejects the whole frame.
        if (!(std::abs(line.slope - slope) <= 0.011)) return std::nullopt;
    }

    const std::array<double, 4> offsets = side_median_offsets(lines, slope);
    const double w = double(W) - offsets[0] - offsets[2];
    const double h = double(H) - offsets[1] - offsets[3];
    const double frame_width_mm = w * kPitchMm / pitch;
    if (!(frame_width_mm >= kMinFrameWidthMm && frame_width_mm <= kMaxFrameWidthMm)) {
        return std::nullopt;
    }
    // Only the wide 3:2 shape passes, within 1.2%: a height of 480 allows widths from about 711.4
    // to 728.6.
    if (!(std::abs(w / h / 1.5 - 1.0) <= 0.012)) return std::nullopt;
    if (mean_score < 0.65) {
        // Weak edges must at least agree closely with the film's sizes.
        if (!(std::abs(w / (1.5 * frame_height) - 1.0) <= 0.01) ||
            !(std::abs(h / frame_height - 1.0) <= 0.01)) {
            return std::nullopt;
        }
        for (const EdgeLine& line : lines) {
            if (!(line.score >= 0.36) || line.support() < 48) return std::nullopt;
        }
    }

    // The median offsets served the size checks; the returned box takes its insets from the
    // intercepts instead.
    const std::array<std::uint64_t, 4> insets = side_intercepts(lines, slope, h, w);
    double continuity = 1.0;
    std::uint64_t support = 0;
    for (const EdgeLine& line : lines) {
        // The weakest line decides the continuity, so three strong edges cannot hide a poor one.
        continuity = std::min(continuity, line.score);
        support += line.support();
    }
    // Support is scaled by 288, which is 72 per side: four lines with a support of 60 each give
    // 0.83. The texture test can still refuse the frame here.
    return candidate_from_rect(raster, {insets[0], insets[1], insets[2], insets[3]}, angle,
                               mean_score, double(support) / 288.0, continuity);
}

}  // namespace kestrine
