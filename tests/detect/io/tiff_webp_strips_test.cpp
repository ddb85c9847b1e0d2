// The WebP image of each TIFF strip or tile must be exactly the strip's or
// tile's size before libtiff decodes any: libtiff's codec takes an image
// narrower than its strip and leaves the rest of each row as its buffer
// held it. Valid files, in strips (the last one short) and in tiles, decode
// to the pixels they were written from.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

using testing::RgbImage;
using testing::ScratchDir;
using testing::texture;
using testing::TiffFixture;

using Bytes = std::vector<std::uint8_t>;
using Chunks = std::vector<Bytes>;

// An RGB (or, with 4 components, RGB and varying alpha) WebP TIFF of a
// texture, in strips of `rows` or in square tiles of `tile`.
TiffFixture webp(std::uint32_t width, std::uint32_t height, std::uint16_t components, std::uint32_t rows,
                 std::uint32_t tile = 0, bool lossless = false) {
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.samples_per_pixel = components;
    f.photometric = PHOTOMETRIC_RGB;
    f.compression = COMPRESSION_WEBP;
    f.rows_per_strip = rows;
    f.tile = tile;
    f.webp_lossless = lossless;
    f.planes = {texture(width, height, components)};
    return f;
}

// The stored strips or tiles libtiff's writer makes of `f`.
Chunks written(ScratchDir& dir, const TiffFixture& f) {
    const std::string path = dir.file("source.tif");
    testing::write_tiff(path, f);
    return testing::raw_tiff_chunks(path);
}

// A stream without its first n bytes (its RIFF header, and VP8X chunk),
// as libwebp also reads it.
Bytes without_first(const Bytes& stream, std::size_t n) { return Bytes(stream.begin() + n, stream.end()); }

struct Case {
    std::string name;
    TiffFixture tags;
    Chunks chunks;           // the raw strips or tiles; none: libtiff's writer
    std::string cause = {};  // when it fails
    Bytes pixels = {};       // when it decodes, if they are known
};

TEST(TiffWebpStrips, AnImageNotTheSizeOfItsStripOrTileFails) {
    ScratchDir dir;
    const Chunks strips = written(dir, webp(65, 40, 3, 16));
    const Chunks alpha_strips = written(dir, webp(65, 40, 4, 16));
    const Chunks tiles = written(dir, webp(65, 40, 3, 0, 32));
    const Bytes narrow = written(dir, webp(16, 16, 3, 16))[0];
    const Bytes narrow_lossless = written(dir, webp(16, 16, 3, 16, 0, true))[0];
    const Bytes narrow_alpha = written(dir, webp(16, 16, 4, 16))[0];
    const Bytes narrow_tile = written(dir, webp(16, 32, 3, 32))[0];
    TiffFixture rgb = webp(65, 40, 3, 16);
    TiffFixture rgba = webp(65, 40, 4, 16);
    TiffFixture tiled = webp(65, 40, 3, 0, 32);
    const std::string narrow_strip = "strip 1 holds a WebP image of 16 x 16 pixels, not the strip's 65 x 16";
    const std::vector<Case> cases = {
        {"a tile", tiled, {tiles[0], narrow_tile, tiles[2], tiles[3], tiles[4], tiles[5]},
         "tile 1 holds a WebP image of 16 x 32 pixels, not the tile's 32 x 32"},
        {"a lossy (VP8) strip", rgb, {strips[0], narrow, strips[2]}, narrow_strip},
        {"a lossless (VP8L) strip", rgb, {strips[0], narrow_lossless, strips[2]}, narrow_strip},
        {"a lossless bitstream without RIFF", rgb, {strips[0], without_first(narrow_lossless, 20), strips[2]},
         narrow_strip},
        {"an extended (VP8X) strip with alpha", rgba, {alpha_strips[0], narrow_alpha, alpha_strips[2]},
         narrow_strip},
        {"alpha and bitstream without RIFF", rgba, {alpha_strips[0], without_first(narrow_alpha, 30), alpha_strips[2]},
         narrow_strip},
        // Unlike JPEG's, the WebP codec takes no last strip padded to full
        // height.
        {"the last strip of 8 rows holding 16", rgb, {strips[0], strips[1], strips[0]},
         "strip 2 holds a WebP image of 65 x 16 pixels, not the strip's 65 x 8"},
        {"one lossless strip", webp(65, 40, 3, 40, 0, true), {}, {}, texture(65, 40, 3)},
        {"lossless strips, the last short", webp(65, 40, 3, 16, 0, true), {}, {}, texture(65, 40, 3)},
        {"lossless tiles", webp(65, 40, 3, 0, 16, true), {}, {}, texture(65, 40, 3)},
        // Held by a VP8X chunk, as any with alpha that is not lossless.
        {"lossy strips with alpha", rgba, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("webp.tif");
        if (c.chunks.empty()) {
            testing::write_tiff(path, c.tags);
        } else {
            TiffFixture tags = c.tags;
            tags.planes.clear();
            testing::write_raw_tiff(path, tags, c.chunks);
        }
        RgbImage image;
        const Status st = decode_image(path, image);
        if (c.cause.empty()) {
            ASSERT_TRUE(st.ok()) << st.error().joined();
            if (!c.pixels.empty()) {
                EXPECT_TRUE(image.rgb == c.pixels);
            }
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": invalid TIFF data: " + c.cause);
        EXPECT_FALSE(image.begun);
    }
}

}  // namespace
}  // namespace kestrine
