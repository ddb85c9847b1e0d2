/*
 * Tests each side column as a possible edge against a sparse set of rows whose shear shifts are
 * worked out once. The checks run from cheap to costly: the band's mean brightness, then its
 * evenness, then the step itself, and a failure skips the rest. The mode chooses the rows and how
 * far the evenness and score limits give way. Lines come out in scan order, so among close
 * neighbours the one nearest the border stays, whatever the scores.
 */
#include "detect/squares/gap_lines.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/squares/gap_sampling.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

double clamp_unit(double v) { return std::clamp(v, -1.0, 1.0); }

struct Row {
    std::uint64_t y;
    std::int64_t shift;
};

// Whether a column whose band and step measure so is a gap line.
bool accepted(GapScanMode mode, bool uneven, double score, double count, double dev1, double dev2,
              double n) {
    // This applies to even bands only: the scan has already skipped uneven ones in this mode.
    const bool weak_allowed = mode == GapScanMode::kWeakLine && score > 0.035;
    // dev1 and dev2 are sums over the rows, hence the limits times n. A very even band may pass
    // with a score between 0.09 and 0.115 if enough rows step down: with 96 rows, 58 are enough
    // and 57 are not.
    if (score > 0.09 && dev1 < 0.005 * n && dev2 < 0.003 * n) {
        return score > 0.115 || count >= 0.6 * n || weak_allowed;
    }
    // An uneven band has to make up for it with a strong step that is present in at least 85 % of
    // the rows.
    if (uneven && !(score >= 0.68 && count >= 0.85 * n)) return false;
    return score > 0.115 || weak_allowed;
}

}  // namespace

std::vector<GapLine> scan_gap_lines(const LumaRaster& raster, GapSide side, GapScanMode mode,
                                    double shear) {
    const SideReader v(raster, side);
    const std::uint64_t width = v.width();
    const std::uint64_t height = v.height();
    const std::int64_t g = gap_step_width(height);

    const std::uint64_t r0 = mode == GapScanMode::kWeakLine ? height / 4 : height / 11;
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 96);
    // Rounded up, so a last partial step still gives a row. For 960 rows in strict mode r0 is 87,
    // the step 10 and n 79, and the last row is 87 + 78 * 10 = 867.
    const std::uint64_t n = (height - 2 * r0 + step - 1) / step;
    const ShearShift shift(shear, height);
    std::vector<Row> rows;
    rows.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t y = r0 + i * step;
        rows.push_back({y, shift(y)});
    }
    const double nn = static_cast<double>(n);

    // Starting at 3g + 1 keeps the farthest band column, c - 3g, inside the raster before any
    // shear shift; further out the clamped reads would repeat the border column and make the band
    // look even.
    const auto c_begin = std::max(static_cast<std::int64_t>(width / 40), 3 * g + 1);
    const auto c_end = static_cast<std::int64_t>(41 * width / 100);
    std::vector<GapLine> lines;
    std::vector<double> band(n);
    for (std::int64_t c = c_begin; c < c_end; ++c) {
        // The gap band 2g outside the edge: bright enough, and even down the
        // rows and against the band g further out.
        double sum = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            band[i] = v(c - 2 * g, rows[i].shift, rows[i].y);
            sum += band[i];
        }
        const double level = sum / nn;
        if (level < 0.42) continue;
        double dev1 = 0.0;
        double dev2 = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            dev1 += std::fabs(band[i] - level);
            dev2 += std::fabs(v(c - 3 * g, rows[i].shift, rows[i].y) - band[i]);
        }
        const bool uneven = dev1 > 0.022 * nn || dev2 > 0.021 * nn;
        if (uneven &&
            !(mode == GapScanMode::kUnevenBand && dev1 <= 0.075 * nn && dev2 <= 0.023 * nn)) {
            continue;
        }

        // The step: a wide one across 2g columns and the one-pixel step at
        // the edge itself.
        double s1 = 0.0;
        double s2 = 0.0;
        std::uint64_t count = 0;
        for (const Row& row : rows) {
            const auto at = [&](std::int64_t col) { return v(col, row.shift, row.y); };
            // d1 adds two columns on each side, so its limit of 0.05 is reached by a mean step of
            // 0.025. Limiting each row to one vote keeps a few strong rows from making up for many
            // flat ones.
            const double d1 = (at(c - g - 1) + at(c - g)) - (at(c + g - 1) + at(c + g));
            const double d2 = at(c - 1) - at(c);
            s1 += clamp_unit(d1 / 0.05);
            s2 += clamp_unit(d2 / 0.018);
            if (d1 > 0.003) ++count;
        }
        // The weights add up to 1, so the score stays in [-1, 1]. If d1 reaches its limit in every
        // row and d2 is 0.009 throughout, the score is 0.22 * 0.5 + 0.78 = 0.89.
        const double score = (0.22 * s2 + 0.78 * s1) / nn;
        if (!accepted(mode, uneven, score, static_cast<double>(count), dev1, dev2, nn)) continue;

        const std::uint64_t x = v.edge_x(c);
        const bool duplicate = std::any_of(lines.begin(), lines.end(), [&](const GapLine& l) {
            const std::uint64_t apart = l.x > x ? l.x - x : x - l.x;
            return apart < static_cast<std::uint64_t>(2 * g);
        });
        if (duplicate) continue;
        // An uneven band's brightness is its brighter part: the dips are
        // what made it uneven.
        lines.push_back({x, uneven ? quantile(band, 0.8) : level, score});
    }
    return lines;
}

}  // namespace kestrine
