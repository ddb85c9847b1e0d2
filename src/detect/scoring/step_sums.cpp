#include "detect/scoring/step_sums.hpp"

#include "detect/io/luma_pixel.hpp"
#include "fault.hpp"

#include <cmath>
#include <string>

namespace kestrine {

namespace {

// Adds the horizontal steps of one row into the column accumulators. The
// accumulators are independent of each other, so all columns advance in one
// pass over the row while each still receives its rows in ascending order.
void add_column_steps(double* columns, const double* row, std::uint64_t x0, std::uint64_t x1) {
    for (std::uint64_t x = x0; x < x1; ++x) columns[x] += row[x] - row[x - 1];
}

}  // namespace

StepSums step_sums(const LumaRaster& raster) {
    check_raster_shape(raster);
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    const double* v = raster.samples.data();
    StepSums out{std::vector<double>(h, 0.0), std::vector<double>(w, 0.0)};
    double* columns = out.columns.data();
    double* rows = out.rows.data();

    add_column_steps(columns, v, 1, w);
    std::uint64_t y = 1;
    // Four rows at a time: a row's sum is one chain of dependent additions,
    // so four independent chains side by side keep the adder busy while each
    // still adds its own steps in column order. The column accumulators take
    // the four rows in row order within one pass over the columns.
    for (; y + 4 <= h; y += 4) {
        const double* p = v + w * (y - 1);
        const double* a = p + w;
        const double* b = a + w;
        const double* c = b + w;
        const double* d = c + w;
        double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
        for (std::uint64_t x = 0; x < w; ++x) {
            r0 += a[x] - p[x];
            r1 += b[x] - a[x];
            r2 += c[x] - b[x];
            r3 += d[x] - c[x];
        }
        rows[y] = r0;
        rows[y + 1] = r1;
        rows[y + 2] = r2;
        rows[y + 3] = r3;
        for (std::uint64_t x = 1; x < w; ++x) {
            double s = columns[x];
            s += a[x] - a[x - 1];
            s += b[x] - b[x - 1];
            s += c[x] - c[x - 1];
            s += d[x] - d[x - 1];
            columns[x] = s;
        }
    }
    for (; y < h; ++y) {
        const double* cur = v + w * y;
        const double* prev = cur - w;
        double sum = 0.0;
        for (std::uint64_t x = 0; x < w; ++x) sum += cur[x] - prev[x];
        rows[y] = sum;
        add_column_steps(columns, cur, 1, w);
    }
    return out;
}

std::vector<double> row_step_sums(const LumaRaster& raster, std::uint64_t x0, std::uint64_t x1) {
    check_raster_shape(raster);
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    if (x0 > x1 || x1 > w) fault("row step sums over columns " + std::to_string(x0) + ".." + std::to_string(x1) +
                                 " of a raster " + std::to_string(w) + " wide");
    const double* v = raster.samples.data();
    std::vector<double> rows(h, 0.0);
    for (std::uint64_t y = 1; y < h; ++y) {
        const double* cur = v + w * y;
        const double* prev = cur - w;
        double sum = 0.0;
        for (std::uint64_t x = x0; x < x1; ++x) sum += cur[x] - prev[x];
        rows[y] = sum;
    }
    return rows;
}

std::vector<double> column_step_sums(const LumaRaster& raster, std::uint64_t y0, std::uint64_t y1) {
    check_raster_shape(raster);
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    if (y0 > y1 || y1 > h) fault("column step sums over rows " + std::to_string(y0) + ".." + std::to_string(y1) +
                                 " of a raster " + std::to_string(h) + " high");
    const double* v = raster.samples.data();
    std::vector<double> columns(w, 0.0);
    for (std::uint64_t y = y0; y < y1; ++y) add_column_steps(columns.data(), v + w * y, 1, w);
    return columns;
}

void to_mean_magnitudes(std::vector<double>& sums, std::uint64_t count) {
    const double c = static_cast<double>(count);
    for (double& s : sums) s = std::fabs(s) / c;
}

}  // namespace kestrine
