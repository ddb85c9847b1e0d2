#include "detect/io/working_raster.hpp"

#include "fault.hpp"

#include <algorithm>

namespace kestrine {

RasterGeometry working_raster_geometry(std::uint64_t w0, std::uint64_t h0) {
    RasterGeometry g;
    const std::uint64_t m = std::max(w0, h0);
    g.factor = std::max<std::uint64_t>(1, m / 1200 + (m % 1200 != 0 ? 1 : 0));
    g.width = std::max<std::uint64_t>(1, w0 / g.factor);
    g.height = std::max<std::uint64_t>(1, h0 / g.factor);
    g.block_width = std::min(g.factor, w0);
    g.block_height = std::min(g.factor, h0);
    return g;
}

void WorkingRasterBuilder::begin(std::uint64_t width, std::uint64_t height) {
    if (begun_) fault("working raster begun twice");
    if (width == 0 || height == 0) fault("working raster of an empty image");
    begun_ = true;
    geometry_ = working_raster_geometry(width, height);
    source_height_ = height;
    sums_.assign(geometry_.width, 0.0);
    raster_.width = geometry_.width;
    raster_.height = geometry_.height;
    // Every block row is appended once its last pixel row arrived, so the
    // samples are never cleared first: a preview's whole raster would be
    // zero-filled only to be overwritten.
    raster_.samples.clear();
    raster_.samples.reserve(geometry_.width * geometry_.height);
}

void WorkingRasterBuilder::row(const std::uint8_t* rgb) {
    if (!begun_ || rows_seen_ >= source_height_) fault("working raster row out of range");
    const std::uint64_t y = rows_seen_++;
    const std::uint64_t bw = geometry_.block_width;
    const std::uint64_t bh = geometry_.block_height;
    const std::uint64_t block_row = y / bh;
    if (block_row >= geometry_.height) return;  // rows below the last whole block
    for (std::uint64_t bx = 0; bx < geometry_.width; ++bx) {
        double sum = sums_[bx];
        const std::uint8_t* px = rgb + 3 * bx * bw;
        for (std::uint64_t k = 0; k < bw; ++k, px += 3) sum += pixel_luma(px[0], px[1], px[2]);
        sums_[bx] = sum;
    }
    if (y % bh != bh - 1) return;
    const double count = static_cast<double>(bw * bh);
    for (double& sum : sums_) sum /= count;
    raster_.samples.insert(raster_.samples.end(), sums_.begin(), sums_.end());
    std::fill(sums_.begin(), sums_.end(), 0.0);
}

LumaRaster WorkingRasterBuilder::finish() {
    if (!begun_ || rows_seen_ != source_height_) fault("working raster incomplete");
    sums_ = {};
    return std::move(raster_);
}

Expected<LumaRaster> decode_working_raster(const std::string& path) {
    WorkingRasterBuilder builder;
    Status decoded = decode_image(path, builder);
    if (!decoded) return decoded.error();
    return builder.finish();
}

}  // namespace kestrine
