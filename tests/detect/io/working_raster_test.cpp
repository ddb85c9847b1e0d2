#include "detect/io/working_raster.hpp"

#include "detect/io/image_fixtures.hpp"
#include "test_support/lane_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace kestrine {
namespace {

using testing::ScratchDir;

// The tests that build rasters run on the four-lane loops and on their
// fallbacks.
class WorkingRaster : public test_support::OnLanePath {};
KESTRINE_ON_BOTH_LANE_PATHS(WorkingRaster);

// Grey previews of the sizes that matter, each with a pattern whose block
// means are known exactly; a block misplaced by one pixel, or a pixel from
// the unused margin, changes them.
struct SizeCase {
    std::uint32_t w0, h0;
    std::uint64_t width, height, block_width, block_height;
    std::function<int(std::uint32_t, std::uint32_t)> pixel;
    std::function<double(std::uint64_t, std::uint64_t)> sample;
};

TEST_P(WorkingRaster, BlockMeansOfEveryPreviewSize) {
    const std::vector<SizeCase> cases = {
        // f = 1: the raster is the preview's luma, white exactly 1.0.
        {1200, 800, 1200, 800, 1, 1, [](auto x, auto y) { return (x + y) % 2 ? 255 : 0; },
         [](auto x, auto y) { return (x + y) % 2 ? 1.0 : 0.0; }},
        // f = 1 on a preview one pixel wide: its lumas.
        {1, 1200, 1, 1200, 1, 1, [](auto, auto y) { return y % 3 ? 255 : 0; },
         [](auto, auto y) { return y % 3 ? 1.0 : 0.0; }},
        // f = 2: every 2 x 2 block holds two white pixels; the last column,
        // all white, is not used.
        {1201, 800, 600, 400, 2, 2, [](auto x, auto y) { return x == 1200 || (x + y) % 2 ? 255 : 0; },
         [](auto, auto) { return 0.5; }},
        // f = 5: 5 x 5 blocks in a chequer board, each with its corner
        // pixel flipped.
        {6000, 4000, 1200, 800, 5, 5,
         [](auto x, auto y) {
             const bool white = (x / 5 + y / 5) % 2;
             const bool corner = x % 5 == 4 && y % 5 == 4;
             return white != corner ? 255 : 0;
         },
         [](auto x, auto y) { return (x + y) % 2 ? 24.0 / 25.0 : 1.0 / 25.0; }},
        // f = 5 but only three rows: one row of 5 x 3 blocks.
        {5000, 3, 1000, 1, 5, 3, [](auto, auto y) { return y == 0 ? 255 : 0; },
         [](auto, auto) { return 5.0 / 15.0; }},
        // f = 3 on a preview one pixel wide or high: blocks of 1 x 3 and
        // 3 x 1 pixels, one pixel across but still three to a mean. Even
        // blocks are white at their first pixel, odd ones at their last, so
        // a block shifted by one pixel is black or holds two; the pixel past
        // the last whole block, white, is not used.
        {1, 2401, 1, 800, 1, 3,
         [](auto, auto y) { return y == 2400 || y % 3 == ((y / 3) % 2 ? 2 : 0) ? 255 : 0; },
         [](auto, auto) { return 1.0 / 3.0; }},
        {2401, 1, 800, 1, 3, 1,
         [](auto x, auto) { return x == 2400 || x % 3 == ((x / 3) % 2 ? 2 : 0) ? 255 : 0; },
         [](auto, auto) { return 1.0 / 3.0; }},
    };
    ScratchDir dir;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w0) + " x " + std::to_string(c.h0));
        const RasterGeometry g = working_raster_geometry(c.w0, c.h0);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.block_width, c.block_width);
        EXPECT_EQ(g.block_height, c.block_height);

        const std::string path = dir.file("preview.png");
        testing::write_grey_png(path, c.w0, c.h0, c.pixel);
        Expected<LumaRaster> raster = decode_working_raster(path);
        ASSERT_TRUE(raster.ok()) << raster.error().joined();
        ASSERT_EQ(raster->width, c.width);
        ASSERT_EQ(raster->height, c.height);
        ASSERT_EQ(raster->samples.size(), c.width * c.height);
        std::uint64_t wrong = 0;
        for (std::uint64_t y = 0; y < c.height; ++y) {
            for (std::uint64_t x = 0; x < c.width; ++x) {
                if (raster->samples[x + c.width * y] != c.sample(x, y)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(WorkingRasterGeometry, FactorGrowsByOneEvery1200Pixels) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {1, 1}, {1200, 1}, {1201, 2}, {2400, 2}, {2401, 3}, {12000, 10}};
    for (const auto& [side, factor] : cases) {
        EXPECT_EQ(working_raster_geometry(side, 1).factor, factor) << side;
        EXPECT_EQ(working_raster_geometry(1, side).factor, factor) << side;
    }
}

// The weights belong to their channels: a swap of red and blue, or a BGR
// decoder, moves these values far apart.
TEST(PixelLuma, WeighsGreenRedBlue) {
    EXPECT_EQ(pixel_luma(255, 255, 255), 1.0);
    EXPECT_EQ(pixel_luma(0, 0, 0), 0.0);
    EXPECT_NEAR(pixel_luma(255, 0, 0), 0.2126, 1e-7);
    EXPECT_NEAR(pixel_luma(0, 255, 0), 0.7152, 1e-7);
    EXPECT_NEAR(pixel_luma(0, 0, 255), 0.0722, 1e-7);
}

TEST_P(WorkingRaster, ColourPreviewAveragesLumaNotChannels) {
    ScratchDir dir;
    const std::string path = dir.file("colour.bmp");
    // 2 x 2 pixels, one block of red, green, blue and black.
    testing::write_bytes(path, testing::bmp24_bytes(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}));
    Expected<LumaRaster> raster = decode_working_raster(path);
    ASSERT_TRUE(raster.ok()) << raster.error().joined();
    ASSERT_EQ(raster->samples.size(), 4u);  // f = 1
    EXPECT_NEAR(raster->samples[0], 0.2126, 1e-7);
    EXPECT_NEAR(raster->samples[1], 0.7152, 1e-7);
    EXPECT_NEAR(raster->samples[2], 0.0722, 1e-7);
    EXPECT_EQ(raster->samples[3], 0.0);
}

// At one pixel a block the samples are the pixels' lumas themselves, built
// row by row in a faster way than pixel_luma: every colour there is, fed
// through the builder, must give pixel_luma's bits. Rows of odd widths
// leave every lane count its tail.
TEST_P(WorkingRaster, OnePixelBlocksHoldPixelLumaOfEveryColour) {
    for (const std::uint64_t width : {1024u, 1023u, 1198u}) {
        SCOPED_TRACE(width);
        const std::uint64_t colours = std::uint64_t{1} << 24;
        const std::uint64_t height = (colours + width - 1) / width;
        // In one image the colours would need some 16000 rows, which the
        // builder reduces; slices of at most 1024 rows each keep one pixel a
        // block.
        std::uint64_t wrong = 0;
        std::uint64_t colour = 0;
        for (std::uint64_t y0 = 0; y0 < height; y0 += 1024) {
            const std::uint64_t rows = std::min<std::uint64_t>(1024, height - y0);
            WorkingRasterBuilder slice;
            slice.begin(width, rows);
            std::vector<std::uint8_t> rgb(3 * width);
            const std::uint64_t first = colour;
            for (std::uint64_t y = 0; y < rows; ++y) {
                for (std::uint64_t x = 0; x < width; ++x, ++colour) {
                    const std::uint64_t c = colour % colours;
                    rgb[3 * x] = static_cast<std::uint8_t>(c >> 16);
                    rgb[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
                    rgb[3 * x + 2] = static_cast<std::uint8_t>(c);
                }
                slice.row(rgb.data());
            }
            const LumaRaster raster = slice.finish();
            ASSERT_EQ(raster.samples.size(), rows * width);
            for (std::uint64_t i = 0; i < raster.samples.size(); ++i) {
                const std::uint64_t c = (first + i) % colours;
                const double expected = pixel_luma(static_cast<std::uint8_t>(c >> 16),
                                                   static_cast<std::uint8_t>(c >> 8),
                                                   static_cast<std::uint8_t>(c));
                if (std::memcmp(&raster.samples[i], &expected, sizeof expected) != 0) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace kestrine
