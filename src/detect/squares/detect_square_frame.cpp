#include "detect/squares/detect_square_frame.hpp"

#include "detect/holder_edge_line.hpp"
#include "detect/ranking/format_table.hpp"
#include "detect/scoring/contrast_score.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "detect/scoring/texture_score.hpp"
#include "detect/sprockets/perforation_rows.hpp"
#include "detect/squares/border_lines.hpp"
#include "detect/squares/bright_rows.hpp"
#include "detect/squares/edge_points_line.hpp"
#include "detect/squares/film_base_edge.hpp"
#include "detect/squares/square_gap_pairs.hpp"
#include "detect/squares/square_perforations.hpp"
#include "detect/squares/square_tilt.hpp"
#include "detect/squares/wider_pitch.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrine {

namespace {

// A line that was not found counts as lying on the raster edge, level.
BorderLine found_or_missing(const BorderLine& line) { return line.found ? line : BorderLine{}; }

BorderLine find_border(const LumaRaster& raster, BorderSide side, bool dark_sides) {
    // Without a dark surround only a border that is itself dark counts; a
    // dark surround shows as a step into the film or, failing that, as a
    // black band along the edge.
    if (!dark_sides) {
        return found_or_missing(find_border_line(raster, side, BorderVariant::kSkipBright));
    }
    const BorderLine line = find_border_line(raster, side, BorderVariant::kOrdinary);
    if (line.found) return line;
    return found_or_missing(find_border_line(raster, side, BorderVariant::kBlackBand));
}

bool at_edge(const BorderLine& line) { return !line.found || line.position <= 2.0; }

// A holder edge at the left end of the frame's columns, else at the right.
HolderEdge find_line_with_fallback(const LumaRaster& raster, std::uint64_t a, std::uint64_t b) {
    const HolderEdge edge = find_holder_edge(raster, a, b, kHolderSideLeft);
    if (edge.side != kHolderSideNone) return edge;
    return find_holder_edge(raster, a, b, kHolderSideRight);
}

// The box edge that keeps the whole border line outside the frame between
// the columns left and right: the line's farthest reach into the frame,
// measured from its own raster edge, rounded up.
double border_reach(const BorderLine& line, double tilt, double left, double right) {
    return std::ceil(std::max(tilt * left, tilt * right) + line.position);
}

}  // namespace

std::optional<FormatResult> detect_square_frame(const DetectContext& context, double max_angle) {
    const LumaRaster& raster = context.raster;
    const std::uint64_t width = raster.width;
    const std::uint64_t height = raster.height;
    // A prior means perforations along the frame: 35 mm film, not a square
    // strip.
    if (context.prior || height < 180 || 10 * width < 12 * height || 10 * width > 19 * height) {
        return std::nullopt;
    }

    const bool dark_sides =
        column_dark_count(raster, height, 1) || column_dark_count(raster, height, width - 2);
    const bool no_dark_sides = !dark_sides;
    BorderLine top = find_border(raster, BorderSide::kTop, dark_sides);
    BorderLine bottom = find_border(raster, BorderSide::kBottom, dark_sides);
    const bool top_at_edge = at_edge(top);
    const bool bottom_at_edge = at_edge(bottom);
    const bool line_missing = !top.found || !bottom.found;

    // A missing border, or a frame filling the height, leaves the frame's
    // extent open: the strip must show that it goes on past the frame.
    bool bright_rows = false;
    if (line_missing || (top_at_edge && bottom_at_edge)) {
        bright_rows = bright_rows_at_both_ends(raster);
        if (!bright_rows && ((top_at_edge && bottom_at_edge) || (no_dark_sides && line_missing))) {
            return std::nullopt;
        }
    }

    const double h = static_cast<double>(height) - top.position - bottom.position;
    // The bottom slope counts upward, so parallel borders sum to zero.
    if (std::fabs(top.slope + bottom.slope) > 0.03) return std::nullopt;
    const double shear = (bottom.slope - top.slope) / 2.0;

    const SideGapLines gaps = find_side_gap_lines(
        raster, bright_rows ? GapScanMode::kUnevenBand : GapScanMode::kStrict, h, shear);
    const GapPairRules rules{(top_at_edge || bottom_at_edge) ? 0.022 : 0.036,
                             !line_missing || bright_rows, no_dark_sides};
    std::vector<GapPair> pairs = list_gap_pairs(gaps.lefts, gaps.rights, h, width, rules);
    if (pairs.empty()) {
        // The fallbacks look for faint or one-sided steps, which only well
        // measured, parallel borders of a tall enough scan make trustworthy.
        const bool trusted = std::fabs(top.slope + bottom.slope) < 0.02 && height >= 360 &&
                             !no_dark_sides && !top_at_edge && !bottom_at_edge &&
                             std::min(top.support, bottom.support) >= 0.85;
        if (!trusted) return std::nullopt;
        pairs = fallback_gap_pairs(raster, shear, h);
    }
    const std::uint64_t pair_count = pairs.size();
    const std::optional<GapPair> chosen = choose_gap_pair(std::move(pairs));
    if (!chosen) return std::nullopt;
    const GapLine& l = chosen->left;
    const GapLine& r = chosen->right;

    double slope = combine_gap_slopes(fit_edge_points_line(raster, l.x, 1.0),
                                      fit_edge_points_line(raster, r.x, -1.0), shear);
    if (!no_dark_sides) {
        // A straight holder edge along the frame is the most exact measure of
        // the tilt, when it agrees with the gaps.
        const HolderEdge edge = find_line_with_fallback(raster, l.x, r.x);
        if (edge.side != kHolderSideNone && std::fabs(edge.slope - slope) <= 0.01) {
            slope = edge.slope;
        }
    }
    const std::optional<double> angle = square_frame_angle(slope, max_angle);
    if (!angle) return std::nullopt;
    const double t = std::tan(deg_to_rad(*angle));

    bool accepted = !has_pitch_pair(gaps.lefts, gaps.rights, *chosen, h, width);

    if (line_missing && !bright_rows) {
        // Where the film base reaches the raster edge, the border can still
        // be read off between the gaps; without it the box is a guess.
        for (const BorderSide side : {BorderSide::kTop, BorderSide::kBottom}) {
            BorderLine& line = side == BorderSide::kTop ? top : bottom;
            if (line.found) continue;
            const BorderLine sampled =
                sample_edge_line(l.level, r.level, t, raster, side, l.x, r.x);
            if (sampled.found) {
                line = sampled;
            } else {
                accepted = false;
            }
        }
    }

    const double c = static_cast<double>(width) / 2.0;
    const double dl = static_cast<double>(l.x) - c;
    const double dr = static_cast<double>(r.x) - c;
    FrameCandidate candidate;
    candidate.left = l.x;
    candidate.right = r.x;
    candidate.top = std::max<std::uint64_t>(
        1, saturate_cast<std::uint64_t>(border_reach(top, top.slope + t, dl, dr)));
    const auto u = saturate_cast<std::uint64_t>(border_reach(bottom, bottom.slope - t, dl, dr));
    candidate.bottom = u == 0 ? height - 1 : (u < height ? height - u : 0);
    candidate.angle = *angle;

    std::vector<double> scratch(kTextureScratchSize);
    candidate.texture = texture_score(raster, candidate.left, candidate.top, candidate.right,
                                      candidate.bottom, scratch);
    // A flat box is an empty holder opening or blank film, not a picture.
    if (candidate.texture < 0.05) return std::nullopt;

    const std::uint64_t box_width = candidate.right - candidate.left;
    const std::uint64_t box_height = candidate.bottom - candidate.top;
    const FormatSpec spec = format_spec("6x6");
    candidate.aspect = aspect_score(box_width, box_height, spec.ratios);
    candidate.center = center_score(candidate.left, candidate.top, candidate.right,
                                    candidate.bottom, width, height);
    const double area =
        static_cast<double>(box_width * box_height) / static_cast<double>(width * height);
    candidate.area =
        area >= 0.15 && area <= 0.995 ? std::clamp(area / spec.area_norm, 0.0, 1.0) : 0.0;
    candidate.symmetry = symmetry_score(candidate.left, candidate.top, candidate.right,
                                        candidate.bottom, width, height);
    candidate.inside_outside_contrast = inside_outside_contrast_score(
        raster, candidate.left, candidate.top, candidate.right, candidate.bottom);
    candidate.edge_support = (top.support + l.score + r.score + bottom.support) / 4.0;
    candidate.edge = (l.score + r.score) / 2.0;
    candidate.edge_continuity = std::min(l.score, r.score);
    candidate.stability = 0.0;
    candidate.confidence = 0.15 * candidate.center + 0.2 * chosen->score +
                           0.3 * candidate.edge_support + 0.35 * candidate.aspect;

    const PerforationRows rows = find_perforation_rows(raster, candidate);
    if (!perforation_rows_fit(rows, bright_rows)) return std::nullopt;
    if (!perforation_bands_allow(raster, context.bands, candidate, rows)) accepted = false;
    candidate.state = accepted ? kStateAccepted : kStateNotAccepted;

    FormatResult result;
    result.candidates = {candidate};
    result.chosen = candidate;
    result.candidate_count = pair_count;
    result.evaluated_angle_count = 1;
    return result;
}

}  // namespace kestrine
