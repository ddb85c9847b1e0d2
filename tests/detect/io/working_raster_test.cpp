#include "detect/io/working_raster.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrine {
namespace {

using testing::ScratchDir;

// Grey previews of the sizes that matter, each with a pattern whose block
// means are known exactly; a block misplaced by one pixel, or a pixel from
// the unused margin, changes them.
struct SizeCase {
    std::uint32_t w0, h0;
    std::uint64_t width, height, block_width, block_height;
    std::function<int(std::uint32_t, std::uint32_t)> pixel;
    std::function<double(std::uint64_t, std::uint64_t)> sample;
};

TEST(WorkingRaster, BlockMeansOfEveryPreviewSize) {
    const std::vector<SizeCase> cases = {
        // f = 1: the raster is the preview's luma, white exactly 1.0.
        {1200, 800, 1200, 800, 1, 1, [](auto x, auto y) { return (x + y) % 2 ? 255 : 0; },
         [](auto x, auto y) { return (x + y) % 2 ? 1.0 : 0.0; }},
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

TEST(WorkingRaster, FactorGrowsByOneEvery1200Pixels) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {1, 1}, {1200, 1}, {1201, 2}, {2400, 2}, {2401, 3}, {12000, 10}};
    for (const auto& [side, factor] : cases) {
        EXPECT_EQ(working_raster_geometry(side, 1).factor, factor) << side;
        EXPECT_EQ(working_raster_geometry(1, side).factor, factor) << side;
    }
}

// The weights belong to their channels: a swap of red and blue, or a BGR
// decoder, moves these values far apart.
TEST(WorkingRaster, PixelLumaWeighsGreenRedBlue) {
    EXPECT_EQ(pixel_luma(255, 255, 255), 1.0);
    EXPECT_EQ(pixel_luma(0, 0, 0), 0.0);
    EXPECT_NEAR(pixel_luma(255, 0, 0), 0.2126, 1e-7);
    EXPECT_NEAR(pixel_luma(0, 255, 0), 0.7152, 1e-7);
    EXPECT_NEAR(pixel_luma(0, 0, 255), 0.0722, 1e-7);
}

TEST(WorkingRaster, ColourPreviewAveragesLumaNotChannels) {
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

}  // namespace
}  // namespace kestrine
