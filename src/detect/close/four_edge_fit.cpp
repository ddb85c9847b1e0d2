#include "detect/close/four_edge_fit.hpp"

#include "detect/close/candidate_from_rect.hpp"
#include "detect/close/close_range_fallback.hpp"
#include "detect/close/close_sides.hpp"
#include "detect/close/common_slope_offsets.hpp"
#include "detect/close/edge_line.hpp"
#include "detect/close/inner_line.hpp"
#include "detect/close/line_intercepts.hpp"
#include "detect/close/missing_side_rebuild.hpp"
#include "detect/close/profile_contrast.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kestrine {

namespace {

using Lines = std::array<EdgeLine, 4>;

std::optional<EdgeLine> trace_at(const SideProfiles& set, unsigned side, std::uint64_t depth,
                                 double level) {
    return trace_edge_line(set, TraceMode::level, depth, level, kSideSigns[side]);
}

double slope_span(const Lines& lines) {
    double lo = lines[0].slope;
    double hi = lines[0].slope;
    for (const EdgeLine& line : lines) {
        lo = std::min(lo, line.slope);
        hi = std::max(hi, line.slope);
    }
    return hi - lo;
}

// A bright surround is flat and near white right up to the frame; anything
// else traced there is a shadow or a holder, not the frame.
bool bright_edges_hold(const Lines& lines) {
    return std::all_of(lines.begin(), lines.end(), [](const EdgeLine& line) {
        return line.outside_level >= 0.94 && line.score >= 0.48 && line.support() >= 44;
    });
}

// One weak side is harmless when all four are well supported, most are
// strong and they agree on the rotation.
bool weak_side_harmless(const Lines& lines) {
    int strong = 0;
    for (const EdgeLine& line : lines) {
        if (line.support() < 60 || !(line.score >= 0.18)) return false;
        if (line.score >= 0.45) ++strong;
    }
    return strong >= 3 && slope_span(lines) <= 0.005;
}

// The top or bottom edge is often traced weakly because the film base there
// is a little lighter than elsewhere. Retraced at the strong sides' own
// outside level it replaces the weak line when it is strong, runs with the
// others and lies where the weak one did. True when a line was replaced.
bool retrace_weak_side(const std::array<SideProfiles, 4>& sets, Lines& lines, double level) {
    unsigned side = 0;
    if (lines[1].score < 0.25) {
        side = 1;
    } else if (lines[3].score < 0.25) {
        side = 3;
    } else {
        return false;
    }
    std::vector<double> outside;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (unsigned other = 0; other < 4; ++other) {
        const EdgeLine& line = lines[other];
        if (other == side || !(line.score >= 0.45) || line.support() < 60) continue;
        outside.push_back(line.outside_level);
        lo = std::min(lo, line.slope);
        hi = std::max(hi, line.slope);
    }
    if (outside.empty()) return false;
    const double m = median(std::move(outside));
    if (!(m - level >= 0.01 && m - level <= 0.05 && hi - lo <= 0.005)) return false;

    const SideProfiles& set = sets[side];
    std::optional<EdgeLine> again = trace_at(set, side, set.depth, m);
    if (!again || !(again->score >= 0.45) || again->support() < 60) return false;
    if (!(std::max(hi, again->slope) - std::min(lo, again->slope) <= 0.005)) return false;
    const double t = double(kSideSigns[side]) * (lo + hi) / 2.0;
    const double moved =
        std::abs(intercept_quantile(*again, t).value - intercept_quantile(lines[side], t).value);
    if (!(moved <= double(set.across) / 100.0)) return false;
    lines[side] = std::move(*again);
    return true;
}

// Missing sides rebuilt along the rotation of the found ones: at least one
// side edge and one top or bottom edge must be found, agree on a modest
// rotation and be well supported.
std::optional<Lines> rebuild_missing_sides(const std::array<SideProfiles, 4>& sets,
                                           const std::array<std::optional<EdgeLine>, 4>& traced) {
    if (!(traced[0] || traced[2]) || !(traced[1] || traced[3])) return std::nullopt;
    std::vector<EdgeLine> found;
    for (const std::optional<EdgeLine>& line : traced) {
        if (line) found.push_back(*line);
    }
    const double s = weighted_slope(found);
    if (!(std::abs(s) <= 0.022)) return std::nullopt;
    for (const EdgeLine& line : found) {
        if (line.support() < 40 || !(line.score >= 0.25) || !(std::abs(line.slope - s) <= 0.005)) {
            return std::nullopt;
        }
    }
    Lines lines;
    for (unsigned side = 0; side < 4; ++side) {
        if (traced[side]) {
            lines[side] = *traced[side];
            continue;
        }
        std::optional<EdgeLine> rebuilt = rebuild_missing_side(sets[side], s, kSideSigns[side]);
        if (!rebuilt) return std::nullopt;
        lines[side] = std::move(*rebuilt);
    }
    return lines;
}

// A left or right edge traced at a mask's inner border, darker outside than
// the film: when the frame is too narrow for 3:2 by a few pixels, the film's
// own edge may lie just outside it. True when the side's line was replaced.
bool take_outer_side_edge(const SideProfiles& set, unsigned side, double side_level, double level,
                          double s, std::uint64_t offset, double deficit, EdgeLine& line) {
    if (offset < 12 || !(line.outside_level < level - 0.014)) return false;
    const double factor = double(kSideSigns[side]) * s;
    std::optional<EdgeLine> outer =
        trace_at(set, side, std::min(offset - 5, set.depth), side_level);
    if (!outer) return false;
    const std::uint64_t o = intercept_quantile(*outer, factor).inset;
    const bool holds = std::abs(outer->outside_level - level) < 0.012 &&
                       outer->outside_level > line.outside_level + 0.012 && outer->score >= 0.3 &&
                       outer->support() >= 36 && std::abs(outer->slope - s) <= 0.006 &&
                       o + 6 <= offset && std::abs(double(offset - o) - deficit) <= 3.0 &&
                       profiles_vary(set, o + 4, factor);
    if (!holds) return false;
    line = std::move(*outer);
    return true;
}

// False when the lines leave no frame to correct.
bool correct_inner_side_edge(const LumaRaster& raster, const std::array<SideProfiles, 4>& sets,
                             const std::array<double, 4>& levels, Lines& lines) {
    const double level = levels[1];
    const CommonSlope common = common_slope_offsets(kSideSigns, lines);
    const std::array<std::uint64_t, 4>& off = common.offsets;
    const double w = double(raster.width) - double(off[0]) - double(off[2]);
    const double h = double(raster.height) - double(off[1]) - double(off[3]);
    if (!(w > 0.0) || !(h > 0.0) || !(std::abs(common.slope) <= 0.022)) return false;
    const double deficit = 1.5 * h - w;
    if (deficit >= 6.0 && deficit <= 0.02 * double(raster.width)) {
        for (const unsigned side : {0u, 2u}) {
            if (take_outer_side_edge(sets[side], side, levels[side], level, common.slope, off[side],
                                     deficit, lines[side])) {
                break;
            }
        }
    }
    return true;
}

// The film outside the frame has one brightness all round. A rebuilt side
// may lie off it (that is why it was not traced), but only clearly darker.
bool outside_levels_agree(const Lines& lines, bool has_prior, bool rebuilt, double level) {
    std::array<double, 4> outside{};
    int supported = 0;
    for (std::size_t side = 0; side < 4; ++side) {
        outside[side] = lines[side].outside_level;
        if (lines[side].support() >= 20) ++supported;
    }
    std::sort(outside.begin(), outside.end(), TotalLess{});
    const double tolerance = has_prior ? 0.09 : 0.052;
    const double base = rebuilt ? outside[1] : outside[0];
    if (!(outside[3] - base <= tolerance)) return false;
    if (rebuilt && !(outside[0] < level - 0.1 && std::abs(outside[2] - level) <= tolerance)) {
        return false;
    }
    return supported >= 3;
}

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

std::optional<FormatResult> fit_four_edges(const LumaRaster& raster,
                                           const std::array<SideProfiles, 4>& sets,
                                           const std::optional<PerforationPrior>& prior,
                                           const std::array<double, 4>& levels, double max_rotation,
                                           bool bright_surround) {
    const double level = levels[1];
    const bool has_prior = prior.has_value();
    const double W = double(raster.width);
    const double H = double(raster.height);

    std::array<std::optional<EdgeLine>, 4> traced;
    for (unsigned side = 0; side < 4; ++side) {
        traced[side] = trace_at(sets[side], side, sets[side].depth, levels[side]);
    }
    const bool all_found =
        std::all_of(traced.begin(), traced.end(),
                    [](const std::optional<EdgeLine>& l) { return l.has_value(); });

    Lines lines;
    bool rebuilt = false;
    if (all_found) {
        for (unsigned side = 0; side < 4; ++side) lines[side] = std::move(*traced[side]);
        if (bright_surround && !bright_edges_hold(lines)) return std::nullopt;
        const bool weak = std::any_of(lines.begin(), lines.end(),
                                      [](const EdgeLine& l) { return l.score < 0.25; });
        if (!has_prior && weak && !weak_side_harmless(lines) &&
            !retrace_weak_side(sets, lines, level)) {
            if (std::optional<FormatResult> voted =
                    close_range_fallback(raster, sets, false, level, max_rotation)) {
                return voted;
            }
        }
    } else {
        // With a film-base level or a bright surround the sides' brightness
        // is known; a side that cannot be traced there is not a frame edge.
        if (bright_surround || has_prior) return std::nullopt;
        if (std::optional<FormatResult> voted =
                close_range_fallback(raster, sets, true, level, max_rotation)) {
            return voted;
        }
        std::optional<Lines> completed = rebuild_missing_sides(sets, traced);
        if (!completed) return std::nullopt;
        lines = std::move(*completed);
        rebuilt = true;
    }

    if (!bright_surround && !has_prior && !rebuilt &&
        (lines[0].outside_level < level - 0.014 || lines[2].outside_level < level - 0.014) &&
        !correct_inner_side_edge(raster, sets, levels, lines)) {
        return std::nullopt;
    }

    if (!outside_levels_agree(lines, has_prior, rebuilt, level)) return std::nullopt;

    const CommonSlope common = common_slope_offsets(kSideSigns, lines);
    const double s = common.slope;
    if (!(std::abs(s) <= 0.022)) return std::nullopt;
    const double angle = round_half_away(std::atan(s) * 57.29577951308232 * 100.0) / 100.0;
    if (!(std::abs(angle) <= std::abs(max_rotation))) return std::nullopt;
    double deviation = 0.0;
    std::size_t least_support = lines[0].support();
    int strong = 0;
    for (const EdgeLine& line : lines) {
        deviation = std::max(deviation, std::abs(line.slope - s));
        least_support = std::min(least_support, line.support());
        if (line.score >= 0.4) ++strong;
    }
    if (!(deviation <= 0.015)) return std::nullopt;
    const std::array<std::uint64_t, 4>& off = common.offsets;
    const double w = W - double(off[0]) - double(off[2]);
    const double h = H - double(off[1]) - double(off[3]);
    const double e = std::abs(w / h / 1.5 - 1.0);
    const double cover_w = w / W;
    const double cover_h = h / H;
    const bool usual_cover = within(cover_w, 0.78, 0.965) && within(cover_h, 0.78, 0.965);
    const auto contrast_sides = [&] {
        return count_contrast_sides(sets, off, kSideSigns, s, 0, 4);
    };

    const double tolerance = rebuilt ? 0.008 : 0.018;
    double T = tolerance;
    if (has_prior) {
        // The frame spans 36 mm of the film and sits between the lines 2 mm
        // inside the perforation rows.
        const double mm = w / prior->scale_rows;
        if (!within(mm, 35.0, 37.5) || !(std::abs(double(off[1]) - prior->low) <= prior->margin) ||
            !(std::abs((H - double(off[3])) - prior->high) <= prior->margin)) {
            return std::nullopt;
        }
    } else if (!bright_surround) {
        if (!usual_cover) {
            // A frame filling nearly the whole preview must be a clean 3:2
            // with picture inside its edges, not the scan's own border.
            const bool clean = level + 0.065 < 1.0 && !rebuilt && within(cover_w, 0.95, 0.99) &&
                               within(cover_h, 0.95, 0.99) && e < 0.012 && least_support >= 32 &&
                               deviation <= 0.008 && strong >= 3 && contrast_sides() >= 2;
            if (!clean) return std::nullopt;
            T = 0.018;
        }
    } else {
        if (!(contrast_sides() >= 2 && e < 0.01 && within(cover_w, 0.94, 0.98) &&
              within(cover_h, 0.94, 0.98) && deviation <= 0.007)) {
            return std::nullopt;
        }
    }
    if (!(e < T)) return std::nullopt;
    if (!(least_support > 13 || (e <= 0.008 && deviation <= 0.006))) return std::nullopt;

    FrameInsets insets{off[0], off[1], off[2], off[3]};
    if (!bright_surround && !has_prior && !usual_cover) {
        // Nearly full-frame crops must clear the whole edge, its stray
        // points and the drift of its own slope included.
        insets.left = intercept_limit(lines[0], raster.height, s, kSideSigns[0]);
        insets.top = intercept_limit(lines[1], raster.width, s, kSideSigns[1]);
        insets.right = intercept_limit(lines[2], raster.height, s, kSideSigns[2]);
        insets.bottom = intercept_limit(lines[3], raster.width, s, kSideSigns[3]);
    }
    insets.top =
        find_inner_line(sets[1], insets.top, double(kSideSigns[1]) * s, lines[1].outside_level);
    insets.bottom =
        find_inner_line(sets[3], insets.bottom, double(kSideSigns[3]) * s, lines[3].outside_level);

    const double edge = (lines[0].score + lines[1].score + lines[2].score + lines[3].score) / 4.0;
    const double continuity =
        std::min({1.0, lines[0].score, lines[1].score, lines[2].score, lines[3].score});
    const double support =
        double(lines[0].support() + lines[1].support() + lines[2].support() + lines[3].support()) /
        288.0;
    return candidate_from_rect(raster, insets, angle, edge, support, continuity);
}

}  // namespace kestrine
