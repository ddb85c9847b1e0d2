#include "detect/squares/border_lines.hpp"

#include "detect/squares/border_sampling.hpp"
#include "detect/squares/gap_sampling.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kestrine {

namespace {

constexpr std::uint64_t kColumns = 48;

struct BorderPoint {
    double column;
    double row;  // distance from the side's edge
};

// The frame begins right at the raster edge: the first rows inside are
// clearly brighter than the edge row.
bool frame_at_edge(const EdgeDistanceReader& v, std::int64_t x) {
    return std::max(v(x, 1), v(x, 2)) - v(x, 0) > 0.07;
}

// The end of the dark border in one column: the strongest step across 2f
// rows within H / 9 of the edge, taken when its darker side is dark or it
// tops a ramp rising from a near-black edge.
std::optional<double> step_point(const EdgeDistanceReader& v, std::int64_t x, std::uint64_t f,
                                 bool skip_bright) {
    // A bright edge row is no dark border. This also means the search never
    // has bright edge rows to walk over first: with skip_bright too it starts
    // at f, and skip_bright only narrows which steps may win.
    if (v(x, 0) >= 0.3) return std::nullopt;
    const std::uint64_t end = v.height() / 9;
    std::optional<std::uint64_t> best_j;
    double best = 0.0;
    for (std::uint64_t j = f; j < end; ++j) {
        if (skip_bright && !(v(x, j - f) < 0.33)) continue;
        const double d = v(x, j + f) - v(x, j - f);
        // On equal steps the later row wins.
        if (!best_j || !total_less(d, best)) {
            best = d;
            best_j = j;
        }
    }
    if (!best_j) return std::nullopt;
    const std::uint64_t j = *best_j;
    const double inner = v(x, j - f);
    bool ramp = false;
    if (j >= 3 * f) {
        const double foot = v(x, j - 3 * f);
        const double mid = v(x, j - 2 * f);
        ramp = foot < 0.12 && inner < 0.5 && mid > foot && inner > mid;
    }
    if (best > 0.1 && (inner < 0.33 || ramp)) return static_cast<double>(j) + 0.5;
    return std::nullopt;
}

// The end of a black band that starts at the edge: the first pair of rows
// brighter than 0.08 within H / 14; taken only when the film there is not
// bright (a bright frame right after a black band is not this border).
std::optional<double> black_band_point(const EdgeDistanceReader& v, std::int64_t x) {
    if (!(v(x, 0) < 0.05 && v(x, 1) < 0.05)) return std::nullopt;
    const std::uint64_t end = std::max<std::uint64_t>(2, v.height() / 14);
    for (std::uint64_t r = 2; r < end; ++r) {
        if (v(x, r) > 0.08 && v(x, r + 1) > 0.08) {
            if (v(x, r) < 0.3) return static_cast<double>(r) + 1.5;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

template <class Field>
double median_of(const std::vector<BorderPoint>& points, Field field) {
    std::vector<double> values;
    values.reserve(points.size());
    for (const BorderPoint& p : points) values.push_back(p.*field);
    return median(std::move(values));
}

}  // namespace

bool column_dark_count(const LumaRaster& raster, std::uint64_t height, std::uint64_t column) {
    const ColumnReader v(raster);
    const auto x = static_cast<std::int64_t>(std::min(column, raster.width));
    const std::uint64_t last = raster.height - 1;
    unsigned dark = 0;
    for (std::uint64_t k = 4; k <= 28; ++k) {
        if (v(x, std::min(k * height / 32, last)) < 0.2) ++dark;
    }
    return dark >= 20;
}

BorderLine find_border_line(const LumaRaster& raster, BorderSide side, BorderVariant variant) {
    const EdgeDistanceReader v(raster, side);
    const std::uint64_t width = v.width();
    const std::uint64_t height = v.height();
    const std::uint64_t f = (height + 599) / 600;
    const double half_width = static_cast<double>(width) / 2.0;
    const bool black_band = variant == BorderVariant::kBlackBand;

    std::vector<BorderPoint> left;
    std::vector<BorderPoint> right;
    std::uint64_t edge_count = 0;
    for (std::uint64_t i = 0; i < kColumns; ++i) {
        // The middle half of the width, where neither gap nor neighbouring
        // frame reaches the border.
        const std::uint64_t column = (2 * i + 49) * width / 192;
        const auto x = static_cast<std::int64_t>(column);
        if (!black_band && frame_at_edge(v, x)) ++edge_count;
        const std::optional<double> row =
            black_band ? black_band_point(v, x)
                       : step_point(v, x, f, variant == BorderVariant::kSkipBright);
        if (!row) continue;
        const double c = static_cast<double>(column);
        (c < half_width ? left : right).push_back({c, *row});
    }

    // A frame that fills the height up to the edge has no border to find.
    if (edge_count >= 20) {
        return {true, 2.0, 0.0, static_cast<double>(edge_count) / static_cast<double>(kColumns)};
    }
    if (left.size() < 10 || right.size() < 10) return {};
    // Medians per half rather than a least-squares fit: a few columns that
    // caught a picture edge instead of the border must not tilt the line.
    const double slope =
        (median_of(left, &BorderPoint::row) - median_of(right, &BorderPoint::row)) /
        (median_of(left, &BorderPoint::column) - median_of(right, &BorderPoint::column));
    if (std::fabs(slope) > 0.045) return {};

    std::vector<double> offsets;
    offsets.reserve(left.size() + right.size());
    for (const std::vector<BorderPoint>* half : {&left, &right}) {
        for (const BorderPoint& p : *half)
            offsets.push_back(p.row - (p.column - half_width) * slope);
    }
    const double position = median(offsets);
    const double tolerance = std::max(2.0, 0.008 * static_cast<double>(height));
    const auto inliers =
        static_cast<std::uint64_t>(std::count_if(offsets.begin(), offsets.end(), [&](double o) {
            return std::fabs(o - position) <= tolerance;
        }));
    if (inliers < (black_band ? 36u : 30u)) return {};
    return {true, position, slope, static_cast<double>(inliers) / static_cast<double>(kColumns)};
}

}  // namespace kestrine
