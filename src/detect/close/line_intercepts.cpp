/*
 * Reduces a traced line to one inset by taking high quantiles of its points' residuals, so that a
 * few outlying points cannot push the crop inward.
 */
#include "detect/close/line_intercepts.hpp"

#include "detect/io/raster_stats.hpp"
#include "numeric.hpp"

#include <cmath>
#include <vector>

namespace kestrine {

namespace {

std::vector<double> residuals(const EdgeLine& line, double slope_factor) {
    std::vector<double> r;
    r.reserve(line.points.size());
    for (const EdgePoint& q : line.points) r.push_back(q.depth - q.position * slope_factor);
    return r;
}

}  // namespace

InterceptQuantile intercept_quantile(const EdgeLine& line, double slope_factor) {
    const double value = std::ceil(quantile(residuals(line, slope_factor), 0.92));
    return {saturate_cast<std::uint64_t>(value), value};
}

std::uint64_t intercept_limit(const EdgeLine& line, std::uint64_t extent, double slope,
                              int side_sign) {
    const std::vector<double> r = residuals(line, slope * double(side_sign));
    const double near = std::ceil(quantile(r, 0.92)) + 1.0;
    // With an extent of 1000, slopes 0.002 apart and a 0.98 quantile of 10.5, this is ceil(10.5 +
    // 0.2) = 11, which beats a near value of 12 from a 0.92 quantile of 10.2.
    const double far =
        std::ceil(quantile(r, 0.98) + double(extent) * 0.1 * std::abs(line.slope - slope));
    return saturate_cast<std::uint64_t>(std::isnan(near) ? far : std::fmin(near, far));
}

}  // namespace kestrine
