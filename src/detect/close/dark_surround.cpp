#include "detect/close/dark_surround.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "detect/io/luma_pixel.hpp"
#include "detect/io/rotated_view.hpp"
#include "roll/median.hpp"

namespace kestrine {

namespace {

constexpr std::uint64_t kSampleCount = 32;

// The median of the columns one pixel in from the left and right borders,
// over 10 % to 87.5 % of the height.
double border_level(const LumaRaster& raster) {
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    // A raster narrower than 3 pixels has no such columns; its outermost
    // ones stand in.
    const std::uint64_t near_left = std::min<std::uint64_t>(1, W - 1);
    const std::uint64_t near_right = W >= 2 ? W - 2 : 0;
    std::vector<double> samples;
    samples.reserve(2 * kSampleCount);
    for (std::uint64_t i = 0; i < kSampleCount; ++i) {
        const std::uint64_t y = (4 * H + i * H) / 40;
        samples.push_back(luma_pixel(raster, near_left, y));
        samples.push_back(luma_pixel(raster, near_right, y));
    }
    return median(std::move(samples));
}

// How many of the sample columns read the border level just inside the edge
// and something clearly darker just outside it.
int dark_outside_count(const RotatedView& view, std::uint64_t inside_row, std::uint64_t outside_row,
                       double level) {
    const std::uint64_t W = view.width();
    int count = 0;
    for (std::uint64_t k = 0; k < kSampleCount; ++k) {
        const std::uint64_t x = (4 * W + k * W) / 40;
        if (std::fabs(view.sample(x, inside_row) - level) < 0.04 &&
            view.sample(x, outside_row) < level - 0.09) {
            ++count;
        }
    }
    return count;
}

}  // namespace

bool reject_dark_surround(const LumaRaster& raster, const FrameCandidate& box) {
    const std::uint64_t w = box.right > box.left ? box.right - box.left : 0;
    const std::uint64_t h = box.bottom > box.top ? box.bottom - box.top : 0;
    if (!(100 * w >= 80 * raster.width && h >= 40 && 100 * h >= 84 * raster.height)) return false;

    const double level = border_level(raster);
    if (level < 0.4) return false;

    const RotatedView view(raster, box.angle);
    const std::uint64_t above_top = box.top >= 4 ? box.top - 4 : 0;
    if (dark_outside_count(view, box.top + 3, above_top, level) > 19) return true;
    return dark_outside_count(view, box.bottom - 4, box.bottom + 3, level) > 19;
}

}  // namespace kestrine
