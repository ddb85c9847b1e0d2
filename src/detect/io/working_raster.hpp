// The working raster of one preview: the decoded pixels reduced by an integer
// factor f = ceil(max(W0, H0) / 1200) to at most 1200 samples on the longer
// side. Each sample is the mean luma of a bw x bh block of pixels; columns
// and rows left over after the last whole block are not used. The rows are
// folded into the block sums as the decoder delivers them, so the full-size
// image is never held.
#pragma once

#include "detect/io/image_decode.hpp"
#include "error.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {

struct RasterGeometry {
    std::uint64_t factor = 1;        // f
    std::uint64_t width = 1;         // W = max(1, floor(W0 / f))
    std::uint64_t height = 1;        // H = max(1, floor(H0 / f))
    std::uint64_t block_width = 1;   // bw = min(f, W0)
    std::uint64_t block_height = 1;  // bh = min(f, H0)
};

// The geometry for a decoded image of w0 x h0 pixels (both at least 1).
RasterGeometry working_raster_geometry(std::uint64_t w0, std::uint64_t h0);

// The luma of one pixel, (0.7152 G + 0.2126 R + 0.0722 B) / 255: the weighted
// sum in single precision, in this order, then divided by 255 in double
// precision, so that a white pixel is exactly 1.0.
inline double pixel_luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const float sum = 0.7152f * static_cast<float>(g) + 0.2126f * static_cast<float>(r) +
                      0.0722f * static_cast<float>(b);
    return static_cast<double>(sum) / 255.0;
}

// Builds the working raster from decoded rows. Each block sum adds its
// pixels' lumas row by row, each row left to right, and is divided by
// bw x bh once the block's last row arrived.
class WorkingRasterBuilder final : public RgbRowSink {
public:
    void begin(std::uint64_t width, std::uint64_t height) override;
    void row(const std::uint8_t* rgb) override;

    // The finished raster. Faults unless the image was begun and all of its
    // rows arrived.
    LumaRaster finish();

private:
    RasterGeometry geometry_;
    std::uint64_t source_height_ = 0;
    std::uint64_t rows_seen_ = 0;
    bool begun_ = false;
    bool quads_ = false;  // whether the four lanes run, read once an image
    std::vector<double> sums_;  // one per block of the current block row
    std::vector<float> weighted_;  // at one pixel a block: the weighted sums of a row
    std::vector<double> lumas_;    // and their lumas
    LumaRaster raster_;
};

// Decodes the preview at `path` straight into its working raster; the errors
// are those of decode_image.
Expected<LumaRaster> decode_working_raster(const std::string& path);

}  // namespace kestrine
