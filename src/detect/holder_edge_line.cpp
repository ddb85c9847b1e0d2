#include "detect/holder_edge_line.hpp"

#include "detect/line_moments.hpp"

#include "detect/io/luma_pixel.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <cmath>
#include <string>

namespace kestrine {

namespace {

constexpr std::uint64_t kSampleRows = 100;
// Fewer drops than this and the edge does not run down most of the height.
constexpr std::size_t kMinPoints = 56;

double residual(const LinePoint& p, double intercept, double slope) {
    return std::abs(p.y - intercept - p.x * slope);
}

// Centre of row r measured from the raster's middle.
double row_offset(std::uint64_t r, std::uint64_t height) {
    return double(r) + 0.5 - double(height) / 2.0;
}

}  // namespace

LineFit fit_line_least_squares(std::span<const LinePoint> points) {
    const LineMoments m = line_moments(
        points, [](const LinePoint& p) { return p.x; }, [](const LinePoint& p) { return p.y; });
    LineFit fit;
    fit.mean_x = m.mean_x;
    fit.var_x = m.sxx / m.n;
    fit.slope = (m.sxy / m.n) / fit.var_x;
    fit.intercept = m.mean_y - m.mean_x * fit.slope;
    return fit;
}

std::vector<LinePoint> retain_line_inliers(std::span<const LinePoint> points, double intercept,
                                           double slope) {
    std::vector<LinePoint> kept;
    kept.reserve(points.size());
    for (const LinePoint& p : points) {
        if (residual(p, intercept, slope) <= 1.25) kept.push_back(p);
    }
    return kept;
}

std::size_t count_line_outliers(std::span<const LinePoint> points, double intercept, double slope) {
    std::size_t count = 0;
    for (const LinePoint& p : points) {
        if (residual(p, intercept, slope) > 0.55) ++count;
    }
    return count;
}

HolderSideView holder_side_view(const LumaRaster& raster, std::uint64_t a, std::uint64_t b,
                                std::uint8_t side) {
    if (a > b || b > raster.width) {
        fault("holder edge range " + std::to_string(a) + ".." + std::to_string(b) +
              " outside a raster " + std::to_string(raster.width) + " wide");
    }
    HolderSideView view;
    view.raster = &raster;
    view.side = side;
    view.near = side == kHolderSideRight ? raster.width - b : a;
    view.far = side == kHolderSideRight ? raster.width - a : b;
    return view;
}

double holder_column_mean(const HolderSideView& view, std::uint64_t c, std::uint64_t r) {
    const LumaRaster& raster = *view.raster;
    // A column beyond the raster would wrap into a neighbouring row of the
    // flat sample index instead of failing the pixel check.
    if (c >= raster.width) {
        fault("holder edge column " + std::to_string(c) + " outside a raster " +
              std::to_string(raster.width) + " wide");
    }
    if (r < 2) fault("holder edge row " + std::to_string(r) + " has no two rows above it");
    const std::uint64_t x = view.side == kHolderSideRight ? raster.width - 1 - c : c;
    double sum = 0.0;
    for (std::uint64_t y = r - 2; y <= r + 2; ++y) sum += luma_pixel(raster, x, y);
    return sum / 5.0;
}

std::uint64_t holder_sample_row(std::uint64_t k, std::uint64_t height) {
    return (k + 12) * height / 124;
}

double line_roughness(const HolderSideView& view, const LineFit& fit, std::uint64_t offset,
                      HolderLineKind kind) {
    const std::uint64_t height = view.raster->height;
    const double base = kind == HolderLineKind::edge_side
                            ? double(view.near + offset) + fit.intercept
                            : double(view.far - 1 - offset);
    double roughness = 0.0;
    double previous = 0.0;
    for (std::uint64_t k = 0; k < kSampleRows; ++k) {
        const std::uint64_t r = holder_sample_row(k, height);
        const double column = round_half_even(row_offset(r, height) * fit.slope + base);
        const double value = holder_column_mean(view, saturate_cast<std::uint64_t>(column), r);
        if (k > 0) roughness += std::abs(value - previous);
        previous = value;
    }
    return roughness;
}

double max_line_roughness(const HolderSideView& view, const LineFit& fit, std::uint64_t lo,
                          std::uint64_t hi, HolderLineKind kind) {
    double largest = 0.0;
    for (std::uint64_t o = lo; o <= hi; ++o) {
        const double r = line_roughness(view, fit, o, kind);
        // A comparison with not-a-number is false, so such a line never wins.
        if (r > largest) largest = r;
    }
    return largest;
}

HolderEdge find_holder_edge(const LumaRaster& raster, std::uint64_t a, std::uint64_t b,
                            std::uint8_t side) {
    const HolderEdge nothing;
    const std::uint64_t width = raster.width;
    const std::uint64_t height = raster.height;
    if (height < 400) return nothing;
    // A reversed range, or one running past the raster, has no edge to offer;
    // the subtractions below would wrap on it.
    if (side > kHolderSideRight || a >= b || b > width) return nothing;
    const std::uint64_t band = height / 80;
    if (a < 3 * band || width - b < 3 * band || b - a < height / 2) return nothing;

    const HolderSideView view = holder_side_view(raster, a, b, side);
    const std::uint64_t near = view.near;

    std::vector<LinePoint> points;
    points.reserve(kSampleRows);
    double border_means[kSampleRows];
    for (std::uint64_t k = 0; k < kSampleRows; ++k) {
        const std::uint64_t r = holder_sample_row(k, height);
        const std::uint64_t c0 = near - band;
        double m[5];
        double sum = 0.0;
        for (std::uint64_t i = 0; i < 5; ++i) {
            m[i] = holder_column_mean(view, c0 - 4 + i, r);
            sum += m[i];
        }
        const double border = sum / 5.0;
        border_means[k] = border;
        double spread = 0.0;
        for (double v : m) spread += (v - border) * (v - border);
        if (!(border >= 0.42 && spread <= 7.2e-4)) continue;

        // The first two neighbouring columns below the threshold mark the drop;
        // how bright the column before them and the first of them still are
        // places the edge inside the step to a fraction of a column.
        const double threshold = border - 0.028;
        double prev = holder_column_mean(view, c0, r);
        double w = holder_column_mean(view, c0 + 1, r);
        for (std::uint64_t v_col = c0 + 1; v_col <= near + band; ++v_col) {
            const double v = holder_column_mean(view, v_col + 1, r);
            if (w < threshold && v < threshold) {
                const double whole = double(v_col) - double(near);
                points.push_back(LinePoint{
                    row_offset(r, height),
                    whole + ((prev - border) + (w - v)) / (border - v)});
                break;
            }
            prev = w;
            w = v;
        }
    }
    if (points.size() < kMinPoints) return nothing;

    // The holder's border must be steady over the whole height; every row
    // counts, bright or not.
    double border_sum = 0.0;
    for (double u : border_means) border_sum += u;
    const double border_mean = border_sum / double(kSampleRows);
    double drift = 0.0;
    for (double u : border_means) drift += (u - border_mean) * (u - border_mean);
    if (drift > 0.0144) return nothing;

    const LineFit first = fit_line_least_squares(points);
    const std::vector<LinePoint> inliers = retain_line_inliers(points, first.intercept, first.slope);
    if (inliers.size() < kMinPoints) return nothing;
    const LineFit fit = fit_line_least_squares(inliers);

    const double h = double(height);
    if (std::abs(fit.intercept) > 1.5 || std::abs(fit.slope) > 0.02 ||
        std::abs(fit.mean_x) > 0.1 * h || std::sqrt(fit.var_x) < 0.125 * h) {
        return nothing;
    }
    if (inliers.size() < 10 * count_line_outliers(inliers, fit.intercept, fit.slope)) {
        return nothing;
    }

    // The image starts a few columns inside the edge and is textured there;
    // the edge columns themselves and the far end of the range are smooth.
    const std::uint64_t depth = height / 100;
    const double inside = max_line_roughness(view, fit, 3, depth, HolderLineKind::edge_side);
    const double at_edge = max_line_roughness(view, fit, 0, 2, HolderLineKind::edge_side);
    const double far_end = max_line_roughness(view, fit, 0, depth, HolderLineKind::far_side);
    if (inside < 3.5 || inside < 1.65 * at_edge || inside < 3.0 * far_end) return nothing;

    HolderEdge found;
    found.slope = side == kHolderSideLeft ? fit.slope : -fit.slope;
    found.inset = saturate_cast<std::uint64_t>(std::ceil(fit.intercept + 0.25));
    found.side = side;
    return found;
}

}  // namespace kestrine
