/*
 * Walks down the middle rows of the raster, takes the column of the strongest step near x0 in
 * each, and fits column on row by least squares. EdgePoints is a one-pass cursor that hands out
 * points until its rows run out. The fit collects them all, rejects sets that are too few,
 * off-centre or scattered, and grades the rest by inlier count and mean residual.
 */
#include "detect/squares/edge_points_line.hpp"

#include "detect/squares/gap_sampling.hpp"
#include "numeric.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace kestrine {

namespace {

struct EdgePoint {
    double x;
    double y;
};

// The edge points row by row: in each row the column of the strongest step
// in the given direction, when it is a step at all.
class EdgePoints {
public:
    EdgePoints(const LumaRaster& raster, std::uint64_t x0, double direction)
        : read_(raster), x0_(static_cast<std::int64_t>(x0)), direction_(direction) {
        const std::uint64_t height = read_.height();
        // At height 1600, f is 20: rows 160 to 1420 are read 20 apart, 64 in all, each searched 20
        // columns either side of x0.
        const std::uint64_t f = height / 80;
        step_ = std::max<std::uint64_t>(1, f);
        half_width_ = static_cast<std::int64_t>(std::max<std::uint64_t>(4, f));
        y_ = height / 10;
        y_end_ = height - height / 10;
    }

    std::optional<EdgePoint> next_edge_point() {
        while (y_ < y_end_) {
            const std::uint64_t y = y_;
            y_ += step_;
            std::int64_t best_x = x0_ - half_width_;
            double best = step_at(best_x, y);
            for (std::int64_t x = best_x + 1; x <= x0_ + half_width_; ++x) {
                const double value = step_at(x, y);
                // On equal steps the later column wins.
                if (!total_less(value, best)) {
                    best = value;
                    best_x = x;
                }
            }
            if (best > 0.016) return EdgePoint{static_cast<double>(best_x), static_cast<double>(y)};
        }
        return std::nullopt;
    }

private:
    double step_at(std::int64_t x, std::uint64_t y) const {
        // Positive when brightness changes the wanted way; x is the right-hand pixel of the pair.
        return (read_(x - 1, y) - read_(x, y)) * direction_;
    }

    ColumnReader read_;
    std::int64_t x0_;
    double direction_;
    std::uint64_t step_ = 1;
    std::int64_t half_width_ = 4;
    std::uint64_t y_ = 0;
    std::uint64_t y_end_ = 0;
};

}  // namespace

EdgePointsLine fit_edge_points_line(const LumaRaster& raster, std::uint64_t x0, double direction) {
    EdgePoints scan(raster, x0, direction);
    std::vector<EdgePoint> points;
    while (const std::optional<EdgePoint> p = scan.next_edge_point()) points.push_back(*p);
    if (points.size() < 28) return {};

    const double n = static_cast<double>(points.size());
    const double height = static_cast<double>(raster.height);
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (const EdgePoint& p : points) {
        sum_x += p.x;
        sum_y += p.y;
    }
    const double mean_x = sum_x / n;
    const double mean_y = sum_y / n;
    // A line seen over one end of the rows only is not the frame's edge.
    if (!(std::fabs(mean_y / height - 0.5) <= 0.18)) return {};

    double sxy = 0.0;
    double syy = 0.0;
    for (const EdgePoint& p : points) {
        sxy += (p.x - mean_x) * (p.y - mean_y);
        syy += (p.y - mean_y) * (p.y - mean_y);
    }
    // Each row gives at most one point, so the rows differ and syy cannot be zero here.
    const double slope = sxy / syy;
    std::uint64_t inliers = 0;
    double residual_sum = 0.0;
    for (const EdgePoint& p : points) {
        const double residual = std::fabs(p.x - mean_x - (p.y - mean_y) * slope);
        if (residual <= 2.0) ++inliers;
        residual_sum += residual;
    }
    const std::uint64_t count = points.size();
    // Three quarters must fit, in integers: 28 points need 21 inliers.
    if (4 * inliers < 3 * count) return {};
    // The mean residual includes the outliers, so a few far points can turn a long line weak.
    if (inliers >= 56 && residual_sum / n < 0.5) return {EdgeFitStatus::kGood, slope};
    return {EdgeFitStatus::kWeak, slope};
}

}  // namespace kestrine
