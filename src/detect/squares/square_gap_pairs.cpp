#include "detect/squares/square_gap_pairs.hpp"

#include "detect/squares/gap_columns.hpp"
#include "detect/squares/gap_refine.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

// How far the spacing of two lines departs from the frame height, as a share
// of it.
double spacing_deviation(const GapLine& l, const GapLine& r, double h) {
    return std::fabs((static_cast<double>(r.x) - static_cast<double>(l.x)) / h - 1.0);
}

}  // namespace

SideGapLines find_side_gap_lines(const LumaRaster& raster, GapScanMode mode, double h,
                                 double shear) {
    SideGapLines lines{scan_gap_lines(raster, GapSide::kLeft, mode, shear),
                       scan_gap_lines(raster, GapSide::kRight, mode, shear)};
    std::vector<GapLine>& lefts = lines.lefts;
    std::vector<GapLine>& rights = lines.rights;
    // A side whose nearest band is much dimmer than the other side's has
    // likely caught something else; the strong side tells where to look.
    if (!rights.empty() && (lefts.empty() || rights.front().level - lefts.front().level > 0.05)) {
        if (const auto line = refine_gap_column(h, shear, raster, rights.front(), +1)) {
            lefts.push_back(*line);
        }
    }
    if (!lefts.empty() && (rights.empty() || lefts.front().level - rights.front().level > 0.05)) {
        if (const auto line = refine_gap_column(h, shear, raster, lefts.front(), -1)) {
            rights.push_back(*line);
        }
    }
    return lines;
}

std::vector<GapPair> list_gap_pairs(std::span<const GapLine> lefts, std::span<const GapLine> rights,
                                    double h, std::uint64_t width, const GapPairRules& rules) {
    const auto w = static_cast<std::int64_t>(width);
    const std::int64_t margin = w / 20;
    const std::int64_t limit = 36 * w / 100;
    const auto ordinary = [&](std::int64_t distance) {
        return margin <= distance && distance < limit;
    };
    std::vector<GapPair> pairs;
    for (const GapLine& l : lefts) {
        for (const GapLine& r : rights) {
            if (!(r.x > l.x)) continue;
            const double dev = spacing_deviation(l, r, h);
            const double weaker = std::min(l.score, r.score);
            // Lines far in or far out are more often picture edges or the
            // neighbouring frames' gaps: only strong, well-spaced ones count.
            if (!ordinary(static_cast<std::int64_t>(l.x)) ||
                !ordinary(w - static_cast<std::int64_t>(r.x))) {
                if (!rules.outside_margins || !(weaker >= 0.65 && dev <= 0.022)) continue;
            }
            if (rules.no_dark_sides && !(weaker >= 0.48 && dev <= 0.022)) continue;
            if (!(dev < rules.tolerance) || !(std::fabs(l.level - r.level) < 0.05)) continue;
            const double score = (l.score + r.score) / 2.0 - 5.0 * dev;
            if (!(score > 0.18)) continue;
            pairs.push_back({score, l, r});
        }
    }
    return pairs;
}

std::vector<GapPair> fallback_gap_pairs(const LumaRaster& raster, double shear, double h) {
    const std::vector<GapLine> rights = find_gap_columns(shear, raster, GapSide::kRight);
    const std::vector<GapLine> lefts = find_gap_columns(shear, raster, GapSide::kLeft);
    std::optional<GapPair> only;
    bool ambiguous = false;
    for (const GapLine& l : lefts) {
        for (const GapLine& r : rights) {
            const double dev = spacing_deviation(l, r, h);
            if (!(std::max(l.score, r.score) >= 6.0) ||
                !(std::fabs(l.level - r.level) <= 2.2 / 255.0) || !(dev <= 0.012)) {
                continue;
            }
            if (only) {
                ambiguous = true;
                break;
            }
            // The t-statistic on the scale of the ordinary scores, capped
            // below a clean step's.
            const double ls = std::min(l.score / 12.0, 0.75);
            const double rs = std::min(r.score / 12.0, 0.75);
            only = GapPair{(ls + rs) / 2.0 - 5.0 * dev, {l.x, l.level, ls}, {r.x, r.level, rs}};
        }
        if (ambiguous) break;
    }
    if (only && !ambiguous) return {*only};

    std::optional<GapPair> pair = pair_gap_lines(shear, h, raster, GapScanMode::kUnevenBand);
    if (!pair) pair = pair_gap_lines(shear, h, raster, GapScanMode::kWeakLine);
    if (pair) return {*pair};
    return {};
}

std::optional<GapPair> choose_gap_pair(std::vector<GapPair> pairs) {
    if (pairs.empty()) return std::nullopt;
    std::stable_sort(pairs.begin(), pairs.end(), [](const GapPair& a, const GapPair& b) {
        return total_less(b.score, a.score);
    });
    // Two frames' worth of gaps that fit about equally well: no telling which
    // frame is meant.
    if (pairs.size() >= 2 && !(pairs[0].score - pairs[1].score >= 0.08)) return std::nullopt;
    return pairs.front();
}

}  // namespace kestrine
