#include "detect/squares/bright_rows.hpp"

#include "detect/squares/gap_sampling.hpp"

namespace kestrine {

bool is_bright_row(const LumaRaster& raster, std::uint64_t row) {
    const ColumnReader v(raster);
    const std::uint64_t width = v.width();
    unsigned bright = 0;
    for (std::uint64_t k = 0; k < 64; ++k) {
        if (v(static_cast<std::int64_t>((4 + k) * width / 72), row) >= 0.95) ++bright;
    }
    return bright >= 10;
}

bool bright_rows_at_both_ends(const LumaRaster& raster) {
    const std::uint64_t height = raster.height;
    const std::uint64_t tries = height / 24 + (height % 24 >= 12 ? 1 : 0);
    const auto found = [&](bool from_bottom) {
        // Every other row: a row of holes is several rows deep, so the step
        // of two still meets it while halving the reads.
        for (std::uint64_t i = 0; i < tries && 2 * i < height; ++i) {
            const std::uint64_t row = from_bottom ? height - 1 - 2 * i : 2 * i;
            if (is_bright_row(raster, row)) return true;
        }
        return false;
    };
    return found(false) && found(true);
}

}  // namespace kestrine
