#include "detect/io/working_raster.hpp"

#include "fault.hpp"
#include "processor_lanes.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrine {

namespace {

// Each channel's single-precision product with its weight, for every
// sample value: the products pixel_luma forms, looked up instead of
// converted and multiplied per pixel.
struct WeightTables {
    std::array<float, 256> r, g, b;
};

const WeightTables& weight_tables() {
    static const WeightTables tables = [] {
        WeightTables t{};
        for (int v = 0; v < 256; ++v) {
            const float f = static_cast<float>(v);
            t.r[v] = 0.2126f * f;
            t.g[v] = 0.7152f * f;
            t.b[v] = 0.0722f * f;
        }
        return t;
    }();
    return tables;
}

// pixel_luma's weighted sums of n pixels, added in its order (green, red,
// then blue).
void weighted_sums(const std::uint8_t* rgb, std::uint64_t n, float* out) {
    const WeightTables& t = weight_tables();
    for (std::uint64_t i = 0; i < n; ++i, rgb += 3) {
        out[i] = (t.g[rgb[1]] + t.r[rgb[0]]) + t.b[rgb[2]];
    }
}

// The divisions by 255 of the sums, four at a time where the processor has
// the lanes (chosen at run time): each lane is the scalar division.
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx"))) void lumas_of_quads(const float* sums, std::uint64_t n,
                                                   double* out) {
    for (std::uint64_t i = 0; i + 4 <= n; i += 4) {
        Floats4 f;
        std::memcpy(&f, sums + i, sizeof f);
        const Doubles4 d = __builtin_convertvector(f, Doubles4) / 255.0;
        std::memcpy(out + i, &d, sizeof d);
    }
}
#endif

// `quads`: whether the four lanes run.
void lumas_of(const float* sums, std::uint64_t n, double* out, [[maybe_unused]] bool quads) {
    std::uint64_t i = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (quads) {
        lumas_of_quads(sums, n, out);
        i = n - n % 4;
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<double>(sums[i]) / 255.0;
}

}  // namespace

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
    quads_ = quads_in_use();
    geometry_ = working_raster_geometry(width, height);
    source_height_ = height;
    sums_.assign(geometry_.width, 0.0);
    if (geometry_.factor == 1) {
        weighted_.assign(geometry_.width, 0.0f);
        lumas_.assign(geometry_.width, 0.0);
    }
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
    if (bw == 1 && bh == 1) {
        // A block of one pixel, as in every preview of at most 1200 pixels:
        // its mean (0.0 + luma) / 1.0 is the luma itself, to the bit (a luma
        // is never -0.0). The row's lumas come in two sweeps, so that the
        // divisions of the second run four at a time.
        weighted_sums(rgb, geometry_.width, weighted_.data());
        lumas_of(weighted_.data(), geometry_.width, lumas_.data(), quads_);
        raster_.samples.insert(raster_.samples.end(), lumas_.begin(), lumas_.end());
        return;
    }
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
    weighted_ = {};
    lumas_ = {};
    return std::move(raster_);
}

Expected<LumaRaster> decode_working_raster(const std::string& path) {
    WorkingRasterBuilder builder;
    Status decoded = decode_image(path, builder);
    if (!decoded) return decoded.error();
    return builder.finish();
}

}  // namespace kestrine
