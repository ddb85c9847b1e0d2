// The gap pairs of a square-frame search: a left and a right gap line about
// one frame height apart, of one brightness, that could bound a square frame
// between the border lines. The ordinary pairing is judged by what the border
// lines showed; when it pairs nothing, the statistical detector and then the
// strict pairing of the strongest lines are tried; the best pair is used only
// when it clearly beats the next one.
#pragma once

#include "detect/squares/gap_line.hpp"
#include "detect/squares/gap_lines.hpp"
#include "detect/squares/gap_pairs.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrine {

// The gap lines on both sides, each list nearest to its border first.
struct SideGapLines {
    std::vector<GapLine> lefts;
    std::vector<GapLine> rights;
};

// scan_gap_lines on both sides. A side that found nothing, or only a band
// more than 0.05 dimmer than the other side's first line, gets the line that
// refine_gap_column finds one frame height h away from that first line,
// appended to its list (the left side is completed first).
SideGapLines find_side_gap_lines(const LumaRaster& raster, GapScanMode mode, double h,
                                 double shear);

// What the border lines allow the ordinary pairing.
struct GapPairRules {
    // The largest deviation of the pair's spacing from h, as a share of h
    // (exclusive): 0.036, or 0.022 when a border line is at the raster edge.
    double tolerance = 0.036;
    // A pair outside the ordinary margins may be taken (strong lines only):
    // both border lines exist or bright rows were found.
    bool outside_margins = false;
    // Neither raster side column is dark: every pair needs strong lines.
    bool no_dark_sides = false;
};

// Every left line with every right line to its right that may bound a frame
// of height h in a raster `width` wide, in list order, with the pair score
// (l.score + r.score) / 2 - 5 dev (dev = |(r.x - l.x) / h - 1|) above 0.18.
// The ordinary margins put each line from W / 20 up to (not including)
// 36 % of the width from its side's border.
std::vector<GapPair> list_gap_pairs(std::span<const GapLine> lefts, std::span<const GapLine> rights,
                                    double h, std::uint64_t width, const GapPairRules& rules);

// The pairs of the fallback: the one pair of find_gap_columns lines (t of
// 6.0 on one side, levels within 2.2 of 255, spacing within 1.2 % of h),
// with each t turned into a score min(t / 12, 0.75); else the pair of
// pair_gap_lines in kUnevenBand, else in kWeakLine; else none.
std::vector<GapPair> fallback_gap_pairs(const LumaRaster& raster, double shear, double h);

// The best pair by score (equal scores keep the earlier pair), when it leads
// the second best by at least 0.08; none for no pairs or a closer second.
std::optional<GapPair> choose_gap_pair(std::vector<GapPair> pairs);

}  // namespace kestrine
