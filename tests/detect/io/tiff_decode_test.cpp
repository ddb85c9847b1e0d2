// Valid TIFF layouts that common tools write decode to their pixels; the
// layouts the decoder does not read are refused as unsupported, and those
// libtiff would read as some other picture fail.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"
#include "detect/io/tiff_directory.hpp"
#include "detect/io/tiff_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrine {
namespace {

using testing::ClassicTiff;
using testing::Directory;
using testing::libtiff_rgb;
using testing::RgbImage;
using testing::ScratchDir;
using testing::TiffFixture;

using Bytes = std::vector<std::uint8_t>;

// Distinct values in every sample, corners of the ink range included.
Bytes ink_samples(std::uint32_t pixels) {
    Bytes out;
    for (std::uint32_t i = 0; i < pixels; ++i) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            out.push_back(i == 0 ? 0 : i == 1 ? 255 : static_cast<std::uint8_t>((i * 37 + c * 71 + i * c * 13) % 256));
        }
    }
    return out;
}

// The samples of an interleaved fixture split into one plane per sample.
std::vector<Bytes> split_planes(const Bytes& interleaved, unsigned samples, unsigned sample_bytes) {
    std::vector<Bytes> planes(samples);
    for (std::size_t i = 0; i < interleaved.size(); i += sample_bytes) {
        auto& plane = planes[i / sample_bytes % samples];
        plane.insert(plane.end(), interleaved.begin() + static_cast<std::ptrdiff_t>(i),
                     interleaved.begin() + static_cast<std::ptrdiff_t>(i + sample_bytes));
    }
    return planes;
}

// CMYK of 8 and 16 bits a sample, in strips or tiles, interleaved or in
// planes: all decode to what libtiff's RGBA reader gives for the 8-bit
// file, the 16-bit samples being the 8-bit ones times 257. (libtiff's
// reader refuses 16-bit CMYK.)
TEST(TiffLayouts, CmykOfEitherDepthDecodesAsLibtiffsReaderDoesEightBits) {
    ScratchDir dir;
    const std::uint32_t width = 32, height = 32;
    const Bytes ink8 = ink_samples(width * height);
    std::vector<std::uint16_t> values16;
    for (const std::uint8_t v : ink8) values16.push_back(static_cast<std::uint16_t>(v * 257));
    const Bytes ink16 = testing::pack(values16);

    TiffFixture reference;
    reference.width = width;
    reference.height = height;
    reference.samples_per_pixel = 4;
    reference.photometric = PHOTOMETRIC_SEPARATED;
    reference.rows_per_strip = height;
    reference.planes = {ink8};
    const std::string reference_path = dir.file("reference.tif");
    testing::write_tiff(reference_path, reference);
    const Bytes expected = libtiff_rgb(reference_path);

    struct Case {
        std::string name;
        std::uint16_t planar;
        std::uint32_t tile;
        std::uint16_t compression;
    };
    const std::vector<Case> cases = {
        {"strips", PLANARCONFIG_CONTIG, 0, COMPRESSION_NONE},
        {"strips in planes", PLANARCONFIG_SEPARATE, 0, COMPRESSION_NONE},
        {"16 x 16 tiles", PLANARCONFIG_CONTIG, 16, COMPRESSION_NONE},
        {"16 x 16 tiles in planes", PLANARCONFIG_SEPARATE, 16, COMPRESSION_NONE},
        {"Deflate strips in planes", PLANARCONFIG_SEPARATE, 0, COMPRESSION_ADOBE_DEFLATE},
    };
    for (const Case& c : cases) {
        for (const unsigned bits : {8u, 16u}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(bits) + " bits");
            TiffFixture f = reference;
            f.bits = static_cast<std::uint16_t>(bits);
            f.planar = c.planar;
            f.tile = c.tile;
            f.compression = c.compression;
            f.rows_per_strip = 5;
            const Bytes& samples = bits == 8 ? ink8 : ink16;
            f.planes = c.planar == PLANARCONFIG_SEPARATE ? split_planes(samples, 4, bits / 8) : std::vector<Bytes>{samples};
            const std::string path = dir.file("cmyk.tif");
            testing::write_tiff(path, f);
            RgbImage image;
            const Status st = decode_image(path, image);
            ASSERT_TRUE(st.ok()) << st.error().joined();
            EXPECT_TRUE(image.rgb == expected);
        }
    }
}

// Half-precision floats take the rule of the other float samples: clamped
// to [0, 1], times 255, rounded half away from zero; not-a-number is 0.
// A 16-bit colour map gives each colour back whichever way its writer
// scaled 8 bits up (v x 257, or v x 256 as some imaging libraries do), and
// a map of 8-bit values is taken as it is.
TEST(TiffLayouts, APaletteGivesItsColoursHoweverTheirWriterScaledThem) {
    ScratchDir dir;
    const std::vector<std::uint8_t> colours = {0, 1, 127, 128, 129, 200, 254, 255};
    struct Case {
        const char* name;
        std::uint16_t (*scale)(std::uint8_t);
    };
    const Case cases[] = {
        {"times 257", [](std::uint8_t v) { return std::uint16_t(v * 257); }},
        {"times 256", [](std::uint8_t v) { return std::uint16_t(v * 256); }},
        {"eight-bit values", [](std::uint8_t v) { return std::uint16_t(v); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffFixture f;
        f.width = static_cast<std::uint32_t>(colours.size());
        f.height = 1;
        f.bits = 8;
        f.photometric = PHOTOMETRIC_PALETTE;
        f.colour_map.assign(3 * 256, 0);
        Bytes indices;
        Bytes expected;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const std::uint8_t v = colours[i];
            const std::uint8_t w = static_cast<std::uint8_t>(255 - v);
            f.colour_map[i] = c.scale(v);
            f.colour_map[256 + i] = c.scale(w);
            f.colour_map[512 + i] = c.scale(v);
            indices.push_back(static_cast<std::uint8_t>(i));
            expected.insert(expected.end(), {v, w, v});
        }
        f.planes = {indices};
        const std::string path = dir.file("palette.tif");
        testing::write_tiff(path, f);
        RgbImage image;
        const Status st = decode_image(path, image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_EQ(image.rgb, expected);
    }
}

TEST(TiffLayouts, HalfFloatSamplesFollowTheFloatRule) {
    ScratchDir dir;
    struct Sample {
        std::uint16_t half;
        std::uint8_t grey;
    };
    const std::vector<Sample> samples = {
        {0x0000, 0},    // 0
        {0x3C00, 255},  // 1
        {0x3800, 128},  // 0.5: 127.5, away from zero
        {0x3400, 64},   // 0.25: 63.75
        {0x2C00, 16},   // 0.0625: 15.9375
        {0x1C02, 1},    // 0.0039101: 0.99707
        {0x4000, 255},  // 2, clamped
        {0xB800, 0},    // -0.5, clamped
        {0x7C00, 255},  // infinity
        {0x7E00, 0},    // not a number
        {0x0001, 0},    // the smallest subnormal
        {0x3BFF, 255},  // 0.99951: 254.875
    };
    std::vector<std::uint16_t> halves;
    Bytes expected;
    for (const Sample& s : samples) {
        halves.push_back(s.half);
        expected.insert(expected.end(), {s.grey, s.grey, s.grey});
    }
    for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
        SCOPED_TRACE(compression);
        TiffFixture f;
        f.width = static_cast<std::uint32_t>(samples.size());
        f.height = 1;
        f.bits = 16;
        f.sample_format = SAMPLEFORMAT_IEEEFP;
        f.compression = compression;
        f.planes = {testing::pack(halves)};
        const std::string path = dir.file("half.tif");
        testing::write_tiff(path, f);
        RgbImage image;
        const Status st = decode_image(path, image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_EQ(image.rgb, expected);
    }
}

TiffFixture grey(std::uint32_t width, std::uint32_t height) {
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.rows_per_strip = height;
    f.planes = {Bytes(std::size_t(width) * height, 90)};
    return f;
}

// Layouts that fail, each with its message: those libtiff would read as
// some other picture are damage; valid ones the decoder does not read are
// named unsupported, never with the library's "Sorry".
TEST(TiffLayouts, LayoutsNotReadFailWithTheirCause) {
    ScratchDir dir;
    struct Case {
        std::string name;
        TiffFixture f;
        std::function<void(Directory&)> edit;
        std::string cause;
    };
    TiffFixture palette = grey(8, 2);
    palette.photometric = PHOTOMETRIC_PALETTE;
    TiffFixture palette_rgb = grey(8, 2);
    palette_rgb.samples_per_pixel = 3;
    palette_rgb.photometric = PHOTOMETRIC_PALETTE;
    palette_rgb.planes = {Bytes(48, 90)};
    TiffFixture signed16 = grey(8, 2);
    signed16.bits = 16;
    signed16.sample_format = SAMPLEFORMAT_INT;
    signed16.planes = {testing::pack(std::vector<std::int16_t>(16, -12032))};
    TiffFixture untyped = grey(8, 2);
    untyped.sample_format = SAMPLEFORMAT_VOID;
    TiffFixture cmyk4 = grey(8, 2);
    cmyk4.samples_per_pixel = 4;
    cmyk4.bits = 4;
    cmyk4.photometric = PHOTOMETRIC_SEPARATED;
    cmyk4.planes = {Bytes(32, 0x5A)};
    TiffFixture grey32 = grey(8, 2);
    grey32.bits = 32;
    grey32.planes = {Bytes(64, 7)};
    TiffFixture lab_planes = grey(8, 2);
    lab_planes.samples_per_pixel = 3;
    lab_planes.photometric = PHOTOMETRIC_CIELAB;
    lab_planes.planar = PLANARCONFIG_SEPARATE;
    lab_planes.planes = {Bytes(16, 50), Bytes(16, 0), Bytes(16, 0)};
    TiffFixture two_inks = grey(8, 2);
    two_inks.samples_per_pixel = 2;
    two_inks.photometric = PHOTOMETRIC_SEPARATED;
    two_inks.planes = {Bytes(32, 9)};
    TiffFixture fax = grey(64, 8);
    fax.bits = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE;
    fax.compression = COMPRESSION_CCITTFAX3;
    fax.planes = {Bytes(64, 0x0F)};
    const std::vector<Case> cases = {
        {"palette without a colour map", palette, {},
         "invalid TIFF data: a palette image without a colour map"},
        {"palette of three samples without a colour map", palette_rgb, {},
         "invalid TIFF data: a palette image without a colour map"},
        {"no Photometric tag", grey(8, 2), [](Directory& d) { d.retag(TIFFTAG_PHOTOMETRIC, 65000); },
         "invalid TIFF data: no Photometric tag, so the colours are unknown"},
        {"a strip over the header", grey(8, 2),
         [](Directory& d) { d.set_element(TIFFTAG_STRIPOFFSETS, 0, 0); },
         "invalid TIFF data: strip 0 starts inside the file's header"},
        {"signed samples", signed16, {},
         "unsupported TIFF layout: grey with 1 signed integer sample of 16 bits"},
        {"untyped samples", untyped, {}, "unsupported TIFF layout: grey with 1 untyped sample of 8 bits"},
        {"4-bit CMYK", cmyk4, {},
         "unsupported TIFF layout: separated inks with 4 unsigned integer samples of 4 bits"},
        {"32-bit integer grey", grey32, {},
         "unsupported TIFF layout: grey with 1 unsigned integer sample of 32 bits"},
        {"CIELab in planes", lab_planes, {},
         "unsupported TIFF layout: CIELab with 3 unsigned integer samples of 8 bits"},
        {"two inks", two_inks, {},
         "unsupported TIFF layout: separated inks with 2 unsigned integer samples of 8 bits"},
        {"a fax image of two samples a pixel", fax, [](Directory& d) { d.set_long(TIFFTAG_SAMPLESPERPIXEL, 2); },
         "invalid TIFF data: CCITT Group 3 compression of 2 samples a pixel"},
        {"JPEG 2000 compression", grey(8, 2), [](Directory& d) { d.set_long(TIFFTAG_COMPRESSION, 34712); },
         "unsupported TIFF layout: compression 34712"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir.file("plain.tif");
        testing::write_tiff(plain, c.f);
        Bytes b = testing::read_bytes(plain);
        if (c.edit) {
            Directory d(b);
            c.edit(d);
        }
        const std::string path = dir.file("case.tif");
        testing::write_bytes(path, b);
        RgbImage image;
        const Status st = decode_image(path, image);
        EXPECT_FALSE(st.ok()) << "decoded";
        if (st.ok()) continue;
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause);
        EXPECT_FALSE(image.begun);
    }
}

// A strip of libtiff's default size, RowsPerStrip absent (2^32 - 1 rows), on
// the path through libtiff's RGBA reader: the band is the image's height.
// (Compressed: libtiff cuts a single uncompressed strip into smaller ones.)
TEST(TiffLayouts, AStripWithoutRowsPerStripThroughLibtiffsReader) {
    ScratchDir dir;
    TiffFixture lab = grey(16, 6);
    lab.samples_per_pixel = 3;
    lab.photometric = PHOTOMETRIC_CIELAB;
    lab.compression = COMPRESSION_LZW;
    Bytes samples;
    for (std::uint32_t i = 0; i < 16 * 6; ++i) {
        samples.insert(samples.end(), {std::uint8_t(i * 2), std::uint8_t(i * 5), std::uint8_t(200 - i)});
    }
    lab.planes = {samples};
    const std::string with_rows = dir.file("rows.tif");
    testing::write_tiff(with_rows, lab);
    const Bytes expected = libtiff_rgb(with_rows);
    Bytes b = testing::read_bytes(with_rows);
    Directory(b).retag(TIFFTAG_ROWSPERSTRIP, 65000);
    const std::string path = dir.file("no-rows.tif");
    testing::write_bytes(path, b);
    RgbImage image;
    const Status st = decode_image(path, image);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    EXPECT_TRUE(image.rgb == expected);
}

// A YCbCr picture subsampled 2 x 2 (an even number of columns and rows):
// the Y of every pixel, and the Cb and Cr of every block of 2 x 2 pixels.
struct SubsampledYCbCr {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes y, cb, cr;
};

// The picture uncompressed, in strips of `rows_per_strip` rows (an even
// number), or in tiles of `tile` x `tile` pixels when that is not 0: each
// block stored as its four Y samples, then Cb and Cr. Tiles beyond the
// picture's edge repeat its last blocks.
void write_ycbcr(const std::string& path, const SubsampledYCbCr& p, std::uint32_t rows_per_strip,
                 std::uint32_t tile) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) std::abort();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    // The blocks of `cols` x `rows` pixels from (x0, y0), row by row.
    const auto blocks = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t cols, std::uint32_t rows) {
        Bytes out;
        for (std::uint32_t by = y0; by < y0 + rows; by += 2) {
            for (std::uint32_t bx = x0; bx < x0 + cols; bx += 2) {
                const std::uint32_t x = std::min(bx, p.width - 2);
                const std::uint32_t y = std::min(by, p.height - 2);
                for (const std::uint32_t at : {y * p.width + x, y * p.width + x + 1, (y + 1) * p.width + x,
                                               (y + 1) * p.width + x + 1}) {
                    out.push_back(p.y[at]);
                }
                out.push_back(p.cb[y / 2 * (p.width / 2) + x / 2]);
                out.push_back(p.cr[y / 2 * (p.width / 2) + x / 2]);
            }
        }
        return out;
    };
    if (tile == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        for (std::uint32_t y0 = 0; y0 < p.height; y0 += rows_per_strip) {
            Bytes strip = blocks(0, y0, p.width, std::min(rows_per_strip, p.height - y0));
            const auto size = static_cast<tmsize_t>(strip.size());
            if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), strip.data(), size) != size) std::abort();
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        for (std::uint32_t y0 = 0; y0 < p.height; y0 += tile) {
            for (std::uint32_t x0 = 0; x0 < p.width; x0 += tile) {
                Bytes t = blocks(x0, y0, tile, tile);
                const auto size = static_cast<tmsize_t>(t.size());
                if (TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), t.data(), size) != size) std::abort();
            }
        }
    }
    TIFFClose(tif);
}

// Layouts that go through libtiff's RGBA reader, which the decoder calls a
// band (a strip, or a row of tiles) at a time: one picture, each of its
// rows different, stored as one strip, as strips of 4 rows (the last of 2)
// and as tiles of 64 x 64 and of 16 x 16 (the last ones partly outside
// it), interleaved or in planes, decodes from each to the pixels libtiff's
// reader gives when it reads the whole one-strip file at once. Blocks of
// grey YCbCr (Cb and Cr of 128) give their Y exactly. Tiles of 16 x 16
// hold a number of bytes that is not a multiple of 1 KiB (768, 384 and 256
// a plane), those of 64 x 64 one that is.
TEST(TiffLayouts, LibtiffsReaderPutsEveryStripAndTileInItsPlace) {
    ScratchDir dir;
    const std::uint32_t width = 100, height = 90;
    TiffFixture lab;
    lab.width = width;
    lab.height = height;
    lab.samples_per_pixel = 3;
    lab.photometric = PHOTOMETRIC_CIELAB;
    lab.planes = {Bytes{}};
    SubsampledYCbCr ycc;
    ycc.width = width;
    ycc.height = height;
    TiffFixture ycc_planes;  // the same picture, each pixel with its block's Cb and Cr
    ycc_planes.width = width;
    ycc_planes.height = height;
    ycc_planes.samples_per_pixel = 3;
    ycc_planes.photometric = PHOTOMETRIC_YCBCR;
    ycc_planes.planar = PLANARCONFIG_SEPARATE;
    ycc_planes.planes = {Bytes{}, Bytes{}, Bytes{}};
    std::vector<std::pair<std::size_t, std::uint8_t>> ycc_greys;  // pixel, its grey
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            lab.planes[0].insert(lab.planes[0].end(), {std::uint8_t(20 + 3 * y + x), std::uint8_t(x * 9 - y * 4),
                                                       std::uint8_t(y * 6 - x * 5)});
            const auto luma = static_cast<std::uint8_t>(10 + 3 * y + x);
            ycc.y.push_back(luma);
            if ((x / 2 + y / 2) % 2 == 0) ycc_greys.emplace_back(std::size_t{y} * width + x, luma);
        }
    }
    for (std::uint32_t by = 0; by < height / 2; ++by) {
        for (std::uint32_t bx = 0; bx < width / 2; ++bx) {
            const bool grey = (bx + by) % 2 == 0;
            ycc.cb.push_back(grey ? 128 : static_cast<std::uint8_t>(100 + 2 * bx));
            ycc.cr.push_back(grey ? 128 : static_cast<std::uint8_t>(160 - 2 * by));
        }
    }
    ycc_planes.planes[0] = ycc.y;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            ycc_planes.planes[1].push_back(ycc.cb[y / 2 * (width / 2) + x / 2]);
            ycc_planes.planes[2].push_back(ycc.cr[y / 2 * (width / 2) + x / 2]);
        }
    }
    struct Layout {
        std::string name;
        std::function<void(const std::string&, std::uint32_t, std::uint32_t)> write;  // path, rows per strip, tile
        std::vector<std::pair<std::size_t, std::uint8_t>> greys;
    };
    // A fixture written in strips of these rows, or in square tiles of this side.
    const auto write_cut = [](TiffFixture f, const std::string& path, std::uint32_t rows_per_strip,
                              std::uint32_t tile) {
        f.rows_per_strip = rows_per_strip;
        f.tile = tile;
        testing::write_tiff(path, f);
    };
    const std::vector<Layout> layouts = {
        {"8-bit CIELab",
         [&](const std::string& path, std::uint32_t rows_per_strip, std::uint32_t tile) {
             write_cut(lab, path, rows_per_strip, tile);
         },
         {}},
        {"YCbCr subsampled 2 x 2",
         [&](const std::string& path, std::uint32_t rows_per_strip, std::uint32_t tile) {
             write_ycbcr(path, ycc, rows_per_strip, tile);
         },
         ycc_greys},
        {"YCbCr in planes, not subsampled",
         [&](const std::string& path, std::uint32_t rows_per_strip, std::uint32_t tile) {
             write_cut(ycc_planes, path, rows_per_strip, tile);
             // Without the entry the planes would be subsampled 2 x 2.
             ClassicTiff t(testing::read_bytes(path));
             t.set({TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, 2, 1u | 1u << 16});
             testing::write_bytes(path, t.file());
         },
         ycc_greys},
    };
    struct Cut {
        std::string name;
        std::uint32_t rows_per_strip;
        std::uint32_t tile;
    };
    const Cut cuts[] = {
        {"one strip", height, 0}, {"strips of 4 rows", 4, 0}, {"64 x 64 tiles", 0, 64}, {"16 x 16 tiles", 0, 16}};
    for (const Layout& layout : layouts) {
        const std::string one_strip = dir.file("one-strip.tif");
        layout.write(one_strip, height, 0);
        const Bytes expected = libtiff_rgb(one_strip);
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(layout.name + ", " + cut.name);
            const std::string path = dir.file("cut.tif");
            layout.write(path, cut.rows_per_strip, cut.tile);
            RgbImage image;
            const Status st = decode_image(path, image);
            ASSERT_TRUE(st.ok()) << st.error().joined();
            EXPECT_TRUE(image.rgb == expected);
            for (const auto& [pixel, grey] : layout.greys) {
                ASSERT_EQ(Bytes(image.rgb.begin() + 3 * pixel, image.rgb.begin() + 3 * pixel + 3),
                          Bytes({grey, grey, grey}))
                    << "pixel " << pixel;
            }
        }
    }
}

// A sink that fails as it is handed the image, as the engine's does when
// the memory for the image is not there.
struct FailingSink final : RgbRowSink {
    bool out_of_memory = true;
    void begin(std::uint64_t, std::uint64_t) override {
        if (out_of_memory) throw std::bad_alloc();
        throw std::runtime_error("sink failed");
    }
    void row(const std::uint8_t*) override {}
};

// A failed allocation inside a decode is that image's failure, not the
// run's; every failure, an exception passing through included, leaves no
// descriptor open.
TEST(TiffLayouts, AFailedAllocationFailsTheImageAndLeavesNoDescriptorOpen) {
    ScratchDir dir;
    const std::string path = dir.file("grey.tif");
    testing::write_tiff(path, grey(8, 2));
    const std::size_t before = testing::open_descriptors();
    for (int i = 0; i < 3; ++i) {
        FailingSink sink;
        const Status st = decode_image(path, sink);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": not enough memory to decode the image");
        sink.out_of_memory = false;
        EXPECT_THROW((void)decode_image(path, sink), std::runtime_error);
    }
    EXPECT_EQ(testing::open_descriptors(), before);
}

// A BigTIFF of 1 GiB (sparse, a few bytes on disk) whose directory claims
// 50 million entries: reading such a directory would take more memory than
// a process bounded to its size plus 256 MiB has (the decoder refuses it
// from its count before reading it). Decoded again and again in
// a child process with that bound and with room for eight more descriptors,
// each decode fails on its own and gives its descriptor back, and a valid
// image still decodes after them.
TEST(TiffLayouts, DecodesThatRunOutOfMemoryGiveTheirDescriptorsBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "no address-space bound under AddressSanitizer";
#endif
    ScratchDir dir;
    const std::string valid = dir.file("grey.tif");
    testing::write_tiff(valid, grey(8, 2));
    const std::string claim = dir.file("claim.tif");
    {
        Bytes header = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
        const std::uint64_t entries = 50'000'000;
        for (int i = 0; i < 8; ++i) header.push_back(static_cast<std::uint8_t>(entries >> (8 * i)));
        testing::write_bytes(claim, header);
        if (::truncate(claim.c_str(), off_t{1} << 30) != 0) std::abort();
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);  // a child that hangs is killed, and the test fails
        std::size_t vm_kb = 0;
        {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoul(line.substr(7));
            }
        }
        const rlimit memory{(vm_kb + (256u << 10)) << 10, (vm_kb + (256u << 10)) << 10};
        const rlim_t descriptors = testing::open_descriptors() + 8;
        const rlimit files{descriptors, descriptors};
        if (vm_kb == 0 || ::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(3);
        for (int i = 0; i < 20; ++i) {
            RgbImage image;
            if (decode_image(claim, image).ok()) _exit(4);
        }
        RgbImage image;
        _exit(decode_image(valid, image).ok() ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestrine
