/*
 * Pairs left and right lines from the ordinary scan under strict limits and accepts a result only
 * if exactly one pair passes. The comparisons of score, spacing and level come first, since the
 * step test has to read the raster again. That test follows no shear: it reads straight columns
 * around x and judges each quarter of the rows by itself.
 */
#include "detect/squares/gap_pairs.hpp"

#include "detect/squares/gap_sampling.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kestrine {

std::optional<GapPair> pair_gap_lines(double shear, double h, const LumaRaster& raster,
                                      GapScanMode mode) {
    const std::vector<GapLine> rights = scan_gap_lines(raster, GapSide::kRight, mode, shear);
    const std::vector<GapLine> lefts = scan_gap_lines(raster, GapSide::kLeft, mode, shear);
    const bool weak_pair = mode == GapScanMode::kWeakLine;

    std::optional<GapPair> pair;
    for (const GapLine& l : lefts) {
        for (const GapLine& r : rights) {
            // The columns are converted before subtracting, so a right line left of the left one
            // gives a negative spacing and fails instead of wrapping. With h = 600, a spacing of
            // 605 deviates by 0.0083 and passes; 608 gives 0.0133 and fails.
            const double dev =
                std::fabs((static_cast<double>(r.x) - static_cast<double>(l.x)) / h - 1.0);
            const double weaker = std::min(l.score, r.score);
            const double stronger = std::max(l.score, r.score);
            const bool scores_fit = weak_pair ? stronger >= 0.6 && weaker <= 0.4 : weaker >= 0.85;
            if (!scores_fit || !(dev <= 0.012) || !(std::min(l.level, r.level) >= 0.85) ||
                !(std::fabs(l.level - r.level) <= 0.03)) {
                continue;
            }
            if (!vertical_step_test(raster, l.x, GapSide::kLeft) ||
                !vertical_step_test(raster, r.x, GapSide::kRight)) {
                continue;
            }
            // A second fitting pair ends the search at once, even if it scores better than the
            // first.
            if (pair) return std::nullopt;
            pair = GapPair{(l.score + r.score) / 2.0 - 5.0 * dev, l, r};
        }
    }
    if (pair && weak_pair) {
        // The scores cannot tie here, as one is at least 0.6 and the other at most 0.4. The pair's
        // score keeps the spacing measured before the move, and the right column stops at 0
        // because it is unsigned.
        const std::uint64_t inward = raster.height / 125;
        if (pair->left.score < pair->right.score) {
            pair->left.x += inward;
        } else {
            pair->right.x = pair->right.x > inward ? pair->right.x - inward : 0;
        }
    }
    return pair;
}

bool vertical_step_test(const LumaRaster& raster, std::uint64_t x, GapSide side) {
    const ColumnReader v(raster);
    const std::uint64_t height = v.height();
    const auto w = round_to<std::int64_t>(static_cast<double>(height) / 136.0);
    // Below 68 rows the windows are empty and there is no step to see.
    if (w <= 0) return false;

    const std::uint64_t y0 = height / 4;
    // Both end rows count: 1000 rows give 250 to 750, which is 501 rows. The last row, H - H / 4,
    // is still inside the raster.
    const std::uint64_t n = height - 2 * (height / 4) + 1;
    const auto column = static_cast<std::int64_t>(x);
    const double wd = static_cast<double>(w);
    // On both sides the edge lies between columns x - 1 and x. Outside is left of it for a left
    // line and right of it for a right line, so the sign makes a step down toward the inside
    // positive.
    const double sign = side == GapSide::kLeft ? 1.0 : -1.0;
    std::array<double, 4> quarter_sum{};
    std::array<std::uint64_t, 4> quarter_count{};
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t y = y0 + i;
        const auto window = [&](std::int64_t from) {
            double sum = 0.0;
            for (std::int64_t k = 0; k < w; ++k) sum += v(from + k, y) * 255.0;
            return sum / wd;
        };
        const double a = window(column - w);
        const double b = window(column);
        const double c = window(column - 2 * w);
        const double d = window(column + w);
        const double step = std::clamp(sign * (1.5 * (a - b) - 0.5 * (c - d)), -2.0, 2.0);
        const std::uint64_t q = i * 4 / n;
        quarter_sum[q] += step;
        ++quarter_count[q];
    }

    double total = 0.0;
    int up = 0;
    bool against = false;
    for (std::size_t q = 0; q < 4; ++q) {
        const double mean = quarter_sum[q] / static_cast<double>(quarter_count[q]);
        total += mean;
        if (mean > 0.1) ++up;
        if (mean < -0.18) against = true;
    }
    // The total adds four quarter means, so 1.0 asks for 0.25 levels on average. Means of 0.5,
    // 0.4, 0.3 and -0.1 pass: they total 1.1, three are up and none is below -0.18.
    return total >= 1.0 && up >= 3 && !against;
}

}  // namespace kestrine
