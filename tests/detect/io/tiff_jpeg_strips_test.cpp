// The JPEG stream of each TIFF strip or tile is held to its strip before
// libtiff decodes any: libjpeg decodes a whole frame whatever the strip
// needs of it, holding and walking all of it inside libtiff. Valid files,
// from libtiff's writer and with a last strip padded to full height, decode
// as libtiff reads them.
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

// How a frame is sent: in one sequential scan, in libjpeg's own
// progression, or in these scans.
struct Scans {
    bool progressive = false;
    std::vector<jpeg_scan_info> script = {};
};

// A JPEG stream, tables included, of textured grey samples, or of three
// components sampled 1:1 and stored as given (as the TIFF JPEG codec
// requires for any colour space but YCbCr).
Bytes frame(std::uint32_t width, std::uint32_t height, unsigned components = 1, const Scans& scans = {}) {
    return testing::encode_jpeg(width, height, static_cast<int>(components),
                                components == 1 ? JCS_GRAYSCALE : JCS_RGB, texture(width, height, components),
                                [&](jpeg_compress_struct& cinfo) {
                                    if (components == 3) jpeg_set_colorspace(&cinfo, JCS_RGB);
                                    if (scans.progressive) jpeg_simple_progression(&cinfo);
                                    if (scans.script.empty()) return;
                                    cinfo.scan_info = scans.script.data();
                                    cinfo.num_scans = static_cast<int>(scans.script.size());
                                });
}

TiffFixture jpeg_tags(std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip) {
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.compression = COMPRESSION_JPEG;
    f.rows_per_strip = rows_per_strip;
    return f;
}

// Lab goes through libtiff's RGBA reader, grey through the sample path.
TiffFixture lab(TiffFixture f) {
    f.samples_per_pixel = 3;
    f.photometric = PHOTOMETRIC_CIELAB;
    return f;
}

struct Case {
    std::string name;
    TiffFixture tags;
    Chunks chunks;            // the raw strips or tiles; none: libtiff's writer
    std::string cause = {};   // when it fails; decodes as libtiff reads it otherwise
};

const std::string kInvalid = "invalid TIFF data: ";

// Writes the case's file to `path` and decodes it.
void expect_outcome(const std::string& path, const Case& c) {
    if (c.chunks.empty()) {
        testing::write_tiff(path, c.tags);
    } else {
        testing::write_raw_tiff(path, c.tags, c.chunks);
    }
    RgbImage image;
    const Status st = decode_image(path, image);
    if (c.cause.empty()) {
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_TRUE(image.rgb == testing::libtiff_rgb(path));
        return;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause);
    EXPECT_FALSE(image.begun);
}

TEST(TiffJpegStrips, AFrameLargerThanItsStripFailsUnlessItPadsTheLastStrip) {
    ScratchDir dir;
    TiffFixture tiled = jpeg_tags(64, 64, 0);
    tiled.tile = 32;
    TiffFixture from_writer = jpeg_tags(64, 40, 16);
    from_writer.planes = {texture(64, 40, 1)};
    TiffFixture tiles_from_writer = from_writer;
    tiles_from_writer.tile = 16;
    const std::vector<Case> cases = {
        {"one strip of 16 rows holding 40", jpeg_tags(64, 16, 16), {frame(64, 40)},
         kInvalid + "strip 0 holds a JPEG image of 64 x 40 pixels, larger than the strip's 64 x 16"},
        {"the same through libtiff's RGBA reader", lab(jpeg_tags(64, 16, 16)), {frame(64, 40, 3)},
         kInvalid + "strip 0 holds a JPEG image of 64 x 40 pixels, larger than the strip's 64 x 16"},
        // A frame of RowsPerStrip rows pads the last strip only when
        // RowsPerStrip is no taller than the image rounded up to 16 rows.
        {"3 rows in one strip of 40 holding 40", jpeg_tags(64, 3, 40), {frame(64, 40)},
         kInvalid + "strip 0 holds a JPEG image of 64 x 40 pixels, larger than the strip's 64 x 3"},
        {"a middle strip holding 32 rows", jpeg_tags(64, 40, 16), {frame(64, 16), frame(64, 32), frame(64, 8)},
         kInvalid + "strip 1 holds a JPEG image of 64 x 32 pixels, larger than the strip's 64 x 16"},
        {"a tile holding 48 rows", tiled, {frame(32, 32), frame(32, 32), frame(32, 32), frame(32, 48)},
         kInvalid + "tile 3 holds a JPEG image of 32 x 48 pixels, larger than the tile's 32 x 32"},
        {"the last strip padded to its 16 rows", jpeg_tags(64, 40, 16), {frame(64, 16), frame(64, 16), frame(64, 16)}},
        {"3 rows in one strip of 16 holding 16", jpeg_tags(64, 3, 16), {frame(64, 16)}},
        {"strips from libtiff's writer", from_writer, {}},
        {"tiles from libtiff's writer", tiles_from_writer, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(dir.file("strips.tif"), c);
    }
}

// The DC, then AC coefficients 1 to n - 1 each alone: n scans.
std::vector<jpeg_scan_info> coefficient_scans(int n) {
    std::vector<jpeg_scan_info> scans = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}};
    for (int k = 1; k < n; ++k) scans.push_back({1, {0, 0, 0, 0}, k, k, 0, 0});
    return scans;
}

// The scans of a strip's frame together may pass over its blocks 16 times,
// as those of a plain JPEG file.
TEST(TiffJpegStrips, ScansPassingOverAStripMoreOftenThanAnEncoderWritesFail) {
    ScratchDir dir;
    const std::string cause =
        kInvalid + "strip 1 holds JPEG data of more scan passes over the image than any encoder writes";
    const std::vector<Case> cases = {
        {"16 scans", jpeg_tags(64, 32, 16), {frame(64, 16), frame(64, 16, 1, {.script = coefficient_scans(16)})}},
        {"17 scans", jpeg_tags(64, 32, 16), {frame(64, 16), frame(64, 16, 1, {.script = coefficient_scans(17)})}, cause},
        {"64 scans", jpeg_tags(64, 32, 16), {frame(64, 16), frame(64, 16, 1, {.script = coefficient_scans(64)})}, cause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(dir.file("scans.tif"), c);
    }
}

// libjpeg holds the coefficients of a whole frame of several scans inside
// libtiff while it decodes a strip; they count with the decoder's own
// buffers, which here come within 32 KiB of the limit (a band of 32768 x
// 16380 grey samples and a row of RGB, or libtiff's band of RGBA and its
// strip of Lab samples), and the strip's frame holds 36 KiB or 48 KiB of
// coefficients. (Each frame is smaller than its strip, which fails anyway,
// but only once the strip is decoded.)
TEST(TiffJpegStrips, WhatLibjpegHoldsForAFrameCountsAgainstTheSizeLimit) {
    ScratchDir dir;
    const std::string too_large = " pixels needs more than the 536870912 bytes allowed for a decoded image";
    const std::vector<Case> cases = {
        {"grey", jpeg_tags(32768, 16380, 16380), {frame(256, 72, 1, {.progressive = true})},
         "an image of 32768 x 16380" + too_large},
        {"Lab through libtiff's RGBA reader", lab(jpeg_tags(32768, 2340, 2340)),
         {frame(128, 64, 3, {.progressive = true})}, "an image of 32768 x 2340" + too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(dir.file("held.tif"), c);
    }
}

}  // namespace
}  // namespace kestrine
