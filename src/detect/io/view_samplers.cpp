/*
 * Holds the out-of-line bodies of the samplers that loop over many pixels, plus the cold fault
 * paths the inline ones call on a bad band or side number. The two call operators read through the
 * view and keep nothing between calls; crop_samples bypasses it and indexes the raster directly,
 * so it must do its own clipping.
 */
#include "detect/io/view_samplers.hpp"

#include "detect/io/luma_pixel.hpp"
#include "fault.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrine {

namespace detail {

void band_number_fault(std::size_t i) {
    fault("index out of bounds: the len is 3 but the index is " + std::to_string(i));
}

void side_number_fault(unsigned side) { fault("no image side " + std::to_string(side)); }

}  // namespace detail

double LineStepSum::operator()(std::uint64_t c) const {
    // The first pair starts the sum rather than being added to zero; the
    // values cannot differ, but the order of additions is the measurement's.
    const auto step_at = [&](std::uint64_t k) {
        // Multiplying before dividing spreads the rows evenly: h = 1300 gives offsets 10, 20, up
        // to 1280. Below h = 130 some rows repeat and count again.
        const std::uint64_t r = r0 + k * h / 130;
        return std::fabs(view.sample(c, r) - view.sample(c, r + 1));
    };
    double sum = step_at(1);
    for (std::uint64_t k = 2; k <= 128; ++k) sum += step_at(k);
    return sum;
}

std::vector<BrightRun> BrightMaskRow::operator()(bool from_bottom, std::uint64_t r) const {
    std::vector<BrightRun> runs;
    const std::uint64_t y = from_bottom ? view.height() - 1 - r : r;
    bool in_run = false;
    for (std::uint64_t x = x0; x < x1; ++x) {
        if (view.sample(x, y) >= 0.95) {
            if (in_run) {
                ++runs.back().length;
            } else {
                // With x0 = 10 and bright columns 12, 13 and 15, the runs are {2, 2} and {5, 1}.
                runs.push_back({x - x0, 1});
                in_run = true;
            }
        } else {
            in_run = false;
        }
    }
    return runs;
}

std::vector<double> crop_samples(const LumaRaster& raster, std::int64_t x0, std::int64_t y0,
                                 std::int64_t x1, std::int64_t y1, std::uint64_t step) {
    // An empty rectangle returns before the raster and step are checked, so a zero step goes
    // unreported here.
    if (x0 >= x1 || y0 >= y1) return {};
    check_raster_shape(raster);
    if (step == 0) fault("crop sampling step must be at least 1");
    // Both sides are at most the sample count, so they fit a signed index.
    const auto w = static_cast<std::int64_t>(raster.width);
    const auto h = static_cast<std::int64_t>(raster.height);
    const auto xs = static_cast<std::uint64_t>(std::max<std::int64_t>(x0, 0));
    const auto ys = static_cast<std::uint64_t>(std::max<std::int64_t>(y0, 0));
    const std::int64_t xe_signed = std::min(x1, w);
    const std::int64_t ye_signed = std::min(y1, h);
    // Tested while still signed: a negative end cast to unsigned would become huge.
    if (xe_signed <= 0 || ye_signed <= 0) return {};
    const auto xe = static_cast<std::uint64_t>(xe_signed);
    const auto ye = static_cast<std::uint64_t>(ye_signed);
    // Also keeps the unsigned subtractions below from wrapping.
    if (xs >= xe || ys >= ye) return {};

    // Rounds up: xs = 2, xe = 9, step = 3 gives 3 columns, 2, 5 and 8.
    const std::uint64_t columns = (xe - xs - 1) / step + 1;
    const std::uint64_t rows = (ye - ys - 1) / step + 1;
    std::vector<double> out;
    out.reserve(columns * rows);
    const double* data = raster.samples.data();
    for (std::uint64_t j = 0, y = ys; j < rows; ++j, y += step) {
        const double* row = data + raster.width * y;
        for (std::uint64_t i = 0, x = xs; i < columns; ++i, x += step) out.push_back(row[x]);
    }
    return out;
}

}  // namespace kestrine
