// Signed brightness steps summed along rows and columns of a raster: the raw
// material of the edge-strength profiles. Each step is signed before it is
// added, so opposite steps along one line cancel: only edges that keep one
// polarity over the line's length (frame edges) survive.
//
// Every sum runs in ascending order along its line. The sweeps reorganise
// the loops for speed but never the order of the additions of one sum, so
// the results are the same to the last bit as one plain loop per sum.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>
#include <vector>

namespace kestrine {

struct StepSums {
    // rows[y] = sum over x = 0 .. W - 1 of v(x, y) - v(x, y - 1); rows[0] = 0.
    std::vector<double> rows;
    // columns[x] = sum over y = 0 .. H - 1 of v(x, y) - v(x - 1, y); columns[0] = 0.
    std::vector<double> columns;
};

// Both sums in one sweep over the raster.
StepSums step_sums(const LumaRaster& raster);

// step_sums over rows handed in one band at a time, top to bottom, for a
// raster that is produced in bands and never held whole; the same sums to
// the last bit.
class StepSumsBuilder {
public:
    // Row 0 of a width x height raster (width >= 1, height >= 1).
    StepSumsBuilder(const double* first_row, std::uint64_t width, std::uint64_t height);

    // The next `count` rows, one after another from `rows`; the row before
    // them must sit just ahead of them in memory (rows - width).
    void add_rows(const double* rows, std::uint64_t count);

    // The sums, once every row has been added.
    StepSums take() &&;

private:
    std::uint64_t width_;
    std::uint64_t next_;  // the row that add_rows takes next
    StepSums sums_;
};

// H entries: entry y >= 1 sums v(x, y) - v(x, y - 1) over x = x0 .. x1 - 1
// only; entry 0 is 0. Requires x0 <= x1 <= W.
std::vector<double> row_step_sums(const LumaRaster& raster, std::uint64_t x0, std::uint64_t x1);

// W entries: entry x >= 1 sums v(x, y) - v(x - 1, y) over y = y0 .. y1 - 1
// only; entry 0 is 0. Requires y0 <= y1 <= H.
std::vector<double> column_step_sums(const LumaRaster& raster, std::uint64_t y0, std::uint64_t y1);

// In place: every entry becomes |entry| / count, the mean step magnitude of
// the line.
void to_mean_magnitudes(std::vector<double>& sums, std::uint64_t count);

}  // namespace kestrine
