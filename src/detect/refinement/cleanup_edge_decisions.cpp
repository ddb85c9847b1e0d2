/*
 * Decides how far one edge moves in from the votes of its profiles. The rise out of dark film is
 * applied first, then either the framed or the square rules, chosen by near_square; both take
 * order statistics of the fall-off depths and give up early when too few profiles agree. Results
 * are combined by maximum, so a rule that finds nothing leaves the earlier inset standing. The
 * holder band search has its range computed beforehand and serves only top and bottom edges of
 * boxes that are not nearly square.
 */
#include "detect/refinement/cleanup_edge_decisions.hpp"

#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kestrine {

namespace {


std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

bool is_top_or_bottom(unsigned edge) { return edge == kEdgeTop || edge == kEdgeBottom; }

// The quantities every rule of one edge shares.
struct EdgeScale {
    // Tolerance of the drop agreement: m / 160, or 2 while that is below 3.
    std::uint64_t k = 2;
    // The largest inset that the drop rules give.
    std::uint64_t dcap = 1;
    // Length of the edge.
    std::uint64_t span = 0;
};

// For m = 1000 the tolerance k is 6 and dcap is 31; below m = 480 the tolerance stays at 2.
EdgeScale edge_scale(unsigned edge, const CleanupBox& box) {
    EdgeScale s;
    s.k = box.m / 160 >= 3 ? box.m / 160 : 2;
    s.dcap = 3 * box.m / 100 + 1;
    s.span = is_top_or_bottom(edge) ? box.w : box.h;
    return s;
}

// Past the rise out of dark film, when more than half the profiles saw one.
// A nearly square box takes a higher quantile but, when its peaks are mostly
// dim, no more than the deepest offset at which a quarter of the profiles
// still rose.
std::uint64_t crossing_rule(EdgeProfileStats& st, const CleanupBox& box, std::uint64_t v) {
    std::vector<std::uint64_t>& crossings = st.crossings;
    const std::size_t n_c = crossings.size();
    if (n_c <= 31) return v;
    std::sort(crossings.begin(), crossings.end());
    std::uint64_t c = 0;
    if (!box.near_square) {
        c = crossings[3 * n_c / 4] + 2;
    } else {
        c = crossings[9 * n_c / 10] + 2;
        // Finds the deepest offset j with at least 16 rises and caps the inset at 3 + j: if j = 4
        // is the deepest, no more than 7 is taken. Without such an offset the cap is 3. The loop
        // ends at j = 1, so the unsigned counter never wraps.
        if (st.peaks.size() >= 48 && st.bright_peaks < 48) {
            std::uint64_t s = 3;
            for (std::size_t j = 6; j >= 1; --j) {
                if (st.step_counts[j] >= 16) {
                    s = 3 + j;
                    break;
                }
            }
            c = std::min(c, s);
        }
    }
    return std::max(v, c);
}

std::uint64_t framed_rules(unsigned edge, EdgeProfileStats& st, const CleanupBox& box,
                           std::uint64_t v, const RotatedView& view,
                           const HolderBandRange& range) {
    const EdgeScale sc = edge_scale(edge, box);
    std::vector<std::uint64_t>& drops = st.drops;
    const std::size_t n_d = drops.size();
    const std::size_t n_p = st.peaks.size();
    const std::uint64_t bright = st.bright_peaks;

    // Needs 36 peaks, and either a dozen fall-offs or 48 bright peaks; with less evidence the
    // inset from the crossing rule stands.
    if (!(n_p >= 36 && (n_d >= 12 || bright >= 48))) return v;

    // A bright border past a dark gap all along the edge: the film's own
    // border, cleared by a fixed small inset.
    const auto& bins = st.dark_bins;
    const bool all_bins = std::all_of(bins.begin(), bins.end(), [](auto b) { return b >= 10; });
    if (n_d <= 31 && all_bins && bins[0] + bins[1] + bins[2] + bins[3] > 51) {
        if (v < 4) v = 3;
        return v;
    }

    std::sort(drops.begin(), drops.end());
    // With fewer than 12 fall-offs no quantile is taken and m / 160 stands in; otherwise it is the
    // floor under the upper quartile.
    std::uint64_t r = box.m / 160;
    if (n_d >= 12) r = std::max(drops[3 * n_d / 4], box.m / 160);

    const std::uint64_t m = box.m;
    const std::uint64_t span100 = 100 * sc.span;
    // The side must measure 1.44 to just under 1.49 times m. For m = 1000 and a span of 1470, 3:2
    // would need only 980, so r becomes at least 20.
    if (bright >= 48 && 2 * n_d < bright && 144 * m <= span100 && span100 < 149 * m) {
        // A bright band without a fall-off along a side of about 3:2: the
        // surplus over 3:2 is band.
        r = std::max(r, sub_sat(m, 2 * sc.span / 3));
    } else if (n_d < 32) {
        // Too few fall-offs to trust a deep quartile, so it is held to m / 75, which is 13 for m =
        // 1000.
        r = std::min(r, m / 75);
    }
    r = std::min(r + 2, sc.dcap);
    v = std::max(v, r);

    // The band row is not limited by dcap: its search range already ties it to the surplus height
    // of the box.
    if (is_top_or_bottom(edge) && !range.shape_flag) {
        v = std::max(v, holder_band_row(view, box, range, edge));
    }
    return v;
}

std::uint64_t square_rules(unsigned edge, EdgeProfileStats& st, const CleanupBox& box,
                           std::uint64_t v) {
    const EdgeScale sc = edge_scale(edge, box);
    const std::uint64_t k = sc.k;
    const std::uint64_t limit = box.small_limit;

    // Five hits in a single rim bin are enough. The result is at least 4, which also keeps the
    // plateau rule below from shrinking this edge.
    if (std::any_of(st.rim_bins.begin(), st.rim_bins.end(), [](auto b) { return b >= 5; })) {
        v = std::max(v, limit + 2);
    }
    // The one place where an inset gets smaller, and only from exactly 2: it becomes 1 when the
    // edge steps still average 0.25 per plateau, else 0. Later rules may raise it again.
    if (st.plateau_count >= 56 && st.outer_step_sum >= 28.0 &&
        st.outer_step_sum > st.edge_step_sum + 4.0 && v == 2) {
        v = st.edge_step_sum >= 0.25 * static_cast<double>(st.plateau_count) ? 1 : 0;
    }

    std::vector<std::uint64_t>& drops = st.drops;
    std::vector<double>& peaks = st.peaks;
    const std::size_t n_d = drops.size();
    const std::size_t n_p = peaks.size();
    const std::uint64_t bright = st.bright_peaks;
    const std::uint64_t very_bright = st.very_bright_peaks;
    // Also guards the indexing below: drops[11] needs twelve entries, and the quantiles need
    // non-empty lists.
    if (!(n_p >= 32 && n_d >= 12)) return v;
    std::sort(drops.begin(), drops.end());

    // Once sorted, drops[11] == 2 means that at least twelve profiles fall off within 2 px. An
    // inset up to 5 becomes 5; a larger one stays.
    if (bright <= 47 && drops[11] == 2) {
        if (v < 6) v = 5;
    }

    const std::uint64_t med = drops[n_d / 2];
    // Jumps compare neighbours in stored order, so they must be counted before the peaks are
    // sorted for the spread.
    std::uint64_t jumps = 0;
    for (std::size_t i = 0; i + 1 < n_p; ++i) {
        if (std::abs(peaks[i + 1] - peaks[i]) > 0.05) ++jumps;
    }
    std::sort(peaks.begin(), peaks.end(), TotalLess{});
    const double spread = peaks[9 * n_p / 10] - peaks[n_p / 10];
    // A deep fall-off is believed only from a steady band.
    if (med > k + 2) {
        if (jumps > 15) return v;
        if (bright < 48 && spread > 0.14) return v;
    }

    const auto close = static_cast<std::uint64_t>(std::count_if(
        drops.begin(), drops.end(), [&](std::uint64_t d) { return abs_diff(d, med) <= k; }));
    const std::uint64_t p25 = drops[n_d / 4];
    const std::uint64_t p75 = drops[3 * n_d / 4];
    const std::uint64_t iqr = p75 - p25;
    // Bright but rarely very bright peaks, scattered fall-offs and less than a third of them sharp
    // are too weak a sign of a band, so the inset is left alone.
    if (bright >= 48 && very_bright <= 47 && med >= 4 && p75 != p25 && n_d <= 31 &&
        3 * st.sharp_drops < n_d) {
        return v;
    }

    // With 48 or more fall-offs, 60 % of them near the median, the quartiles may lie k + 1 apart;
    // with fewer, 18 must be near it and the quartiles within k.
    const bool many_close = n_d >= 48 && 5 * close >= 3 * n_d;
    const bool consistent = (many_close ? iqr <= k + 1 : (close >= 18 && iqr <= k)) ||
                            (close == n_d && p75 == p25);
    if (consistent) {
        // The upper-eighth depth is used, but no more than k past the median. With a median of 8,
        // k = 6, 40 fall-offs and drops[35] = 10, the inset is 10 + 1 + 2 = 13.
        const std::uint64_t c =
            std::min(med + k, drops[7 * n_d / 8]) + (n_d >= 32 ? 1 : 0) + 2;
        return std::max(v, std::min(c, sc.dcap));
    }
    // Quartiles too far apart can still pass when the median is shallow, the peaks are bright and
    // about half of the 64 profiles agree; the margin is then taken from the median alone.
    if (bright >= 48 && med <= k + 2 &&
        (close > 31 || (close > 27 && bright >= 56 && spread < 0.09))) {
        return std::max(v, std::min(med + 3, sc.dcap));
    }
    if (very_bright > 47) v = std::max(v, p75 + 2);
    return v;
}

}  // namespace

// Searches around the height in excess of 3:2. For w = 1500 and h = 1040 that excess is 40, the
// margin 13 and the half gap 2, so rows 27 to 53 are walked.
HolderBandRange holder_band_range(const CleanupBox& box) {
    const std::uint64_t w = box.w;
    const std::uint64_t h = box.h;
    const std::uint64_t xs = sub_sat(h, 2 * w / 3);
    const std::uint64_t rm = std::max<std::uint64_t>(3, h / 80);
    HolderBandRange r;
    r.half_gap = std::max<std::uint64_t>(1, (h + 240) / 480);
    // Keeping from at or above half_gap stops d - half_gap from wrapping below zero in the row
    // search.
    r.from = std::max(sub_sat(xs, rm), r.half_gap);
    r.to = xs + rm;
    const double fill = static_cast<double>(h) / static_cast<double>(box.raster_height);
    r.shape_flag = r.from > r.to || 100 * w < 143 * h || xs < h / 100 || fill > 0.86 ||
                   fill < 0.62;
    return r;
}

std::uint64_t holder_band_row(const RotatedView& view, const CleanupBox& box,
                              const HolderBandRange& range, unsigned edge) {
    const std::uint64_t kk = range.half_gap;
    const std::uint64_t last_row = sub_sat(box.bottom, 1);
    const std::uint64_t last_column = sub_sat(box.raster_width, 1);
    const std::uint64_t extra = (box.h + 109) / 110;

    // Each of the 64 columns adds at most 1, reached at a brightness difference of 0.026, so one
    // strong column cannot decide. A row pair must score above 6.4, a tenth of the maximum, and on
    // a tie the row nearest the edge wins.
    double best = 6.4;
    std::uint64_t result = 0;
    for (std::uint64_t d = range.from; d <= range.to; ++d) {
        std::uint64_t outer = 0;
        std::uint64_t inner = 0;
        if (edge == kEdgeTop) {
            outer = box.top + d - kk;
            inner = box.top + d + kk;
        } else {
            outer = sub_sat(last_row, d - kk);
            inner = sub_sat(last_row, d + kk);
        }
        double score = -0.0;
        for (std::uint64_t j = 0; j < 64; ++j) {
            // Columns run from 2/67 to 65/67 of the width, which leaves out the corners, where the
            // side edges could disturb the step.
            const std::uint64_t x = std::min(box.left + ((j + 2) * box.w) / 67, last_column);
            score += std::clamp((view.sample(x, outer) - view.sample(x, inner)) / 0.026, -1.0, 1.0);
        }
        if (score > best) {
            best = score;
            result = d + extra;
        }
    }
    return result;
}

// Takes the statistics by value because the rules sort their lists in place.
std::uint64_t decide_edge_inset(unsigned edge, EdgeProfileStats stats, const CleanupBox& box,
                                std::uint64_t current, const RotatedView& view,
                                const HolderBandRange& range) {
    if (edge > kEdgeBottom) fault("mask cleanup edge " + std::to_string(edge));
    const std::uint64_t v = crossing_rule(stats, box, current);
    if (!box.near_square) return framed_rules(edge, stats, box, v, view, range);
    return square_rules(edge, stats, box, v);
}

// With a limit of 3, insets of 0, 1 and 2 become 1, 2 and 3, while 3 and above stay; with a limit
// of 2 nothing changes. A second call would raise small insets again, so it belongs after the last
// edge decision.
void adjust_small_insets(EdgeInsetArray& insets, std::uint64_t small_limit) {
    for (std::uint64_t& v : insets) {
        if (v < 3) v += small_limit - 2;
    }
}

}  // namespace kestrine
