/*
 * Samples up to four columns beside a near-square box and reports whether one of them holds both
 * deep black and bright white. The shape test comes first, and the first mixed column ends the
 * search.
 */
#include "detect/close/side_strip_mix.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "detect/io/luma_pixel.hpp"

namespace kestrine {

namespace {

constexpr std::uint64_t kRowCount = 37;

bool column_mixes_black_and_white(const LumaRaster& raster, std::uint64_t x,
                                  const std::array<std::uint64_t, kRowCount>& rows) {
    int dark = 0;
    int bright = 0;
    for (const std::uint64_t y : rows) {
        const double v = luma_pixel(raster, x, y);
        if (v < 0.11) ++dark;
        if (v > 0.8) ++bright;
    }
    return dark >= 8 && bright >= 6;
}

}  // namespace

bool side_strip_mix_test(const LumaRaster& raster, const FrameCandidate& box) {
    const std::uint64_t w = box.right > box.left ? box.right - box.left : 0;
    const std::uint64_t h = box.bottom > box.top ? box.bottom - box.top : 0;
    // Integer products avoid rounding at the limits. An inverted box, whose extent is read as 0,
    // fails here on any raster that has rows.
    if (!(10 * w >= 9 * h && 10 * w <= 14 * h && 100 * h >= 78 * raster.height)) return false;

    const std::uint64_t k = w / 40;
    const std::uint64_t j = h / 40;
    std::array<std::uint64_t, kRowCount> rows{};
    // Dividing last keeps rounding from adding up over the rows; a height of 400 gives offsets 20,
    // 30 and so on to 380.
    for (std::uint64_t i = 0; i < kRowCount; ++i) rows[i] = box.top + (2 * h + i * h) / 40;

    // Just outside either side, then where a square of side h standing on
    // the opposite edge would end.
    std::array<std::optional<std::uint64_t>, 4> columns;
    // Each subtraction runs only when it cannot wrap. A column off the left stays empty, and one
    // past the right is dropped in the loop below.
    if (box.left >= k) columns[0] = box.left - k;
    columns[1] = box.right + k;
    if (box.right >= h + j) columns[2] = box.right - (h + j);
    columns[3] = box.left + h + j;

    for (const auto& x : columns) {
        if (x && *x < raster.width && column_mixes_black_and_white(raster, *x, rows)) return true;
    }
    return false;
}

}  // namespace kestrine
