/*
 * Writes small PNG, JPEG, TIFF and BMP files into a scratch directory, runs decode_image on them
 * and checks the result: top-down RGB bytes on success, a message with the path and a cause on
 * failure. One table of layouts, each with its writer and its expected pixels, drives two tests,
 * the first comparing pixels and the second repeating the decode over buffers filled differently.
 * Other tests feed files whose name and content disagree, whose headers claim sizes they do not
 * hold, or whose end is cut off. The lying headers mostly come from a small real file that is
 * encoded first and then patched in memory. The last tests run decodes in parallel and let the
 * sink run out of memory.
 */
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <thread>


namespace kestrine {
namespace {

using testing::RgbImage;
using testing::ScratchDir;

// Decoded rows are RGB whatever the file held, so a grey sample v is expected as v, v, v: {0, 17}
// becomes {0, 0, 0, 17, 17, 17}.
std::vector<std::uint8_t> grey_to_rgb(const std::vector<std::uint8_t>& grey) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t v : grey) out.insert(out.end(), {v, v, v});
    return out;
}

// PNG stores 16-bit samples high byte first, so 33024 (0x8100) becomes 0x81, 0x00. The TIFF case
// goes through testing::pack instead.
std::vector<std::uint8_t> be16(const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t v : values) out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v & 0xff)});
    return out;
}

// 16-bit samples next to the 8-bit values they must become: rounding, not
// the high byte (33024 would give 129) and not a truncating division.
const std::vector<std::uint16_t> kSixteen = {0, 128, 129, 200, 32896, 33024, 33025, 65535, 65279};
// Each entry is the 16-bit value divided by 257 and rounded, since 65535 / 255 = 257: 128 gives
// 0.498 and so 0, 129 gives 0.502 and so 1, 33024 gives 128.498 and 33025 gives 128.502. The nine
// samples are used as three RGB pixels, so the two lists must keep the same length and order.
const std::vector<std::uint8_t> kSixteenAs8 = {0, 0, 1, 1, 128, 128, 129, 255, 254};

// One layout to decode: how to write the file and what must come back. The initialisers are
// positional, so a new field belongs after the existing ones, with a default.
struct DecodeCase {
    std::string name;
    // The extension selects the decoder, so it has to match the format that write produces.
    std::string file;
    // Receives the full path inside the scratch directory. It runs later than decode_cases, so the
    // lambdas capture their pixel data by value.
    std::function<void(const std::string&)> write;
    std::uint64_t width;
    std::uint64_t height;
    // Holds width * height * 3 bytes, without padding between rows.
    std::vector<std::uint8_t> expected;  // RGB, top row first
    int tolerance = 0;                   // lossy formats only
};

// Builds the table afresh for each caller. Samples are chosen so that a wrong bit order, channel
// order, scale or position changes some expected byte.
std::vector<DecodeCase> decode_cases() {
    std::vector<DecodeCase> cases;

    cases.push_back({"grey 8-bit PNG", "grey8.png",
                     [](const std::string& p) {
                         // Arguments are width, height, colour type and bit depth; rows then holds
                         // the samples as PNG packs them, without filter bytes.
                         auto f = testing::png_layout(3, 2, PNG_COLOR_TYPE_GRAY, 8);
                         f.rows = {0, 17, 255, 128, 1, 254};
                         testing::write_png(p, f);
                     },
                     3, 2, grey_to_rgb({0, 17, 255, 128, 1, 254})});

    cases.push_back({"grey 1-bit PNG", "grey1.png",
                     [](const std::string& p) {
                         auto f = testing::png_layout(10, 1, PNG_COLOR_TYPE_GRAY, 1);
                         // Ten pixels at one bit take two bytes, the first pixel in the highest
                         // bit. The low six bits of 0xC0 are padding and must not become pixels,
                         // and a set bit must widen to 255, not to 1.
                         f.rows = {0xA0, 0xC0};  // 1010000011
                         testing::write_png(p, f);
                     },
                     10, 1, grey_to_rgb({255, 0, 255, 0, 0, 0, 0, 0, 255, 255})});

    cases.push_back({"RGB 16-bit PNG", "rgb16.png",
                     [](const std::string& p) {
                         auto f = testing::png_layout(3, 1, PNG_COLOR_TYPE_RGB, 16);
                         f.rows = be16(kSixteen);
                         testing::write_png(p, f);
                     },
                     3, 1, kSixteenAs8});

    cases.push_back({"2-bit palette PNG with transparency", "palette.png",
                     [](const std::string& p) {
                         auto f = testing::png_layout(5, 1, PNG_COLOR_TYPE_PALETTE, 2);
                         f.palette = {{10, 20, 30}, {200, 100, 0}, {0, 255, 0}, {255, 255, 255}};
                         // Alpha for entries 0 and 1; PNG treats the entries beyond the list as
                         // opaque. The expected bytes keep the palette colours unchanged, so
                         // transparency is dropped, not blended with a background.
                         f.transparency = {0, 128};
                         // 0x1B is 00 01 10 11 and 0x40 starts with 01, its other six bits being
                         // padding.
                         f.rows = {0x1B, 0x40};  // indices 0 1 2 3 1
                         testing::write_png(p, f);
                     },
                     5, 1,
                     {10, 20, 30, 200, 100, 0, 0, 255, 0, 255, 255, 255, 200, 100, 0}});

    cases.push_back({"RGBA 8-bit PNG", "rgba.png",
                     [](const std::string& p) {
                         auto f = testing::png_layout(2, 1, PNG_COLOR_TYPE_RGBA, 8);
                         // The first pixel is fully transparent and still has to come out as 10,
                         // 20, 30: alpha is discarded without scaling the colour.
                         f.rows = {10, 20, 30, 0, 40, 50, 60, 255};
                         testing::write_png(p, f);
                     },
                     2, 1, {10, 20, 30, 40, 50, 60}});

    {
        std::vector<std::uint8_t> px;
        // Red depends only on x and green only on y, and neither repeats within nine steps, so a
        // pixel put in the wrong place by the interlace passes shows up. Nine is one more than
        // Adam7's 8 x 8 pattern, which leaves partly filled blocks at the right and bottom.
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 9; ++x) px.insert(px.end(), {std::uint8_t(x * 20), std::uint8_t(y * 20), std::uint8_t(x + y)});
        }
        cases.push_back({"interlaced RGB PNG", "adam7.png",
                         [px](const std::string& p) {
                             // The final true asks for Adam7 interlacing; rows are still given in
                             // plain top-down order.
                             auto f = testing::png_layout(9, 9, PNG_COLOR_TYPE_RGB, 8, true);
                             f.rows = px;
                             testing::write_png(p, f);
                         },
                         9, 9, px});
    }

    cases.push_back({"grey baseline JPEG", "grey.jpg",
                     [](const std::string& p) {
                         // A flat picture with a single component needs no colour conversion, so
                         // this case keeps the default tolerance of 0 although JPEG is lossy.
                         testing::write_jpeg(p, 16, 8, 1, std::vector<std::uint8_t>(16 * 8, 77));
                     },
                     16, 8, grey_to_rgb(std::vector<std::uint8_t>(16 * 8, 77))});

    {
        std::vector<std::uint8_t> solid;
        for (int i = 0; i < 16 * 16; ++i) solid.insert(solid.end(), {200, 100, 50});
        // The solid colour leaves no detail to lose, so the tolerance of 2 only has to absorb
        // rounding.
        cases.push_back({"colour baseline JPEG", "colour.jpeg",
                         [solid](const std::string& p) { testing::write_jpeg(p, 16, 16, 3, solid); },
                         16, 16, solid, 2});
    }

    {
        // Adobe CMYK stores the light that each ink leaves.
        std::vector<std::uint8_t> cmyk, rgb;
        for (int i = 0; i < 8 * 8; ++i) {
            // Here 255 means no ink. Cyan 255, magenta 128 and yellow 0 under black 255 give red
            // 255, green 128 and blue 0, each being the ink's light times the black's light over
            // 255.
            cmyk.insert(cmyk.end(), {255, 128, 0, 255});
            rgb.insert(rgb.end(), {255, 128, 0});
        }
        cases.push_back({"CMYK JPEG", "cmyk.jfif",
                         [cmyk](const std::string& p) { testing::write_jpeg(p, 8, 8, 4, cmyk); },
                         8, 8, rgb, 2});
    }

    cases.push_back({"RGB 16-bit LZW TIFF", "rgb16.tif",
                     [](const std::string& p) {
                         testing::TiffFixture f;
                         f.width = 3;
                         f.height = 1;
                         f.samples_per_pixel = 3;
                         f.bits = 16;
                         f.photometric = PHOTOMETRIC_RGB;
                         f.compression = COMPRESSION_LZW;
                         // One plane with the samples interleaved. The values and the expected
                         // bytes are those of the 16-bit PNG, so both decoders must round alike.
                         f.planes = {testing::pack(kSixteen)};
                         testing::write_tiff(p, f);
                     },
                     3, 1, kSixteenAs8});

    cases.push_back({"grey float TIFF", "float.tiff",
                     [](const std::string& p) {
                         testing::TiffFixture f;
                         f.width = 4;
                         f.height = 2;
                         f.bits = 32;
                         f.sample_format = SAMPLEFORMAT_IEEEFP;
                         // Two strips for the two rows, so the second row has to be read from a
                         // strip of its own.
                         f.rows_per_strip = 1;
                         // The range 0 to 1 maps to 0 to 255. The values outside it are clamped,
                         // -0.5 to 0 and 2.0 to 255, NaN becomes 0, and 0.001 gives 0.255, which
                         // rounds to 0.
                         f.planes = {testing::pack(std::vector<float>{
                             -0.5f, 0.0f, 0.5f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(),
                             0.25f, 0.001f})};
                         testing::write_tiff(p, f);
                     },
                     // 0.5 -> 127.5 and 0.25 -> 63.75 round away from zero.
                     4, 2, grey_to_rgb({0, 0, 128, 255, 255, 0, 64, 0})});

    {
        std::vector<std::uint8_t> r, g, b, rgb;
        // With 16 x 16 tiles, 20 x 18 pixels need two tiles across and two down in each plane. The
        // right ones use only 4 columns and the bottom ones only 2 rows, so the decoder must crop
        // both. The three channels differ in pattern, which reveals swapped planes.
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 20; ++x) {
                r.push_back(std::uint8_t(x * 10));
                g.push_back(std::uint8_t(y * 10));
                b.push_back(std::uint8_t(x + y));
                rgb.insert(rgb.end(), {r.back(), g.back(), b.back()});
            }
        }
        cases.push_back({"tiled RGB TIFF in separate planes", "planes.tif",
                         [r, g, b](const std::string& p) {
                             testing::TiffFixture f;
                             f.width = 20;
                             f.height = 18;
                             f.samples_per_pixel = 3;
                             f.photometric = PHOTOMETRIC_RGB;
                             f.planar = PLANARCONFIG_SEPARATE;
                             f.tile = 16;
                             // One vector for each plane, in the order red, green, blue, unlike
                             // the interleaved cases, which pass a single vector.
                             f.planes = {r, g, b};
                             testing::write_tiff(p, f);
                         },
                         20, 18, rgb});
    }

    cases.push_back({"4-bit palette TIFF", "palette.tif",
                     [](const std::string& p) {
                         testing::TiffFixture f;
                         f.width = 3;
                         f.height = 1;
                         f.bits = 4;
                         f.photometric = PHOTOMETRIC_PALETTE;
                         // Sixteen entries for 4-bit indices, stored as all reds, then all greens,
                         // then all blues: entry i lies at i, 16 + i and 32 + i.
                         f.colour_map.assign(48, 0);
                         // Colour map values are 16-bit, so 10 * 257 = 2570 is exactly 10 when
                         // brought down to 8 bits.
                         f.colour_map[2] = 10 * 257;        // red of entry 2
                         f.colour_map[16 + 2] = 20 * 257;   // green of entry 2
                         f.colour_map[32 + 15] = 65535;     // blue of entry 15
                         // Two indices to a byte, the high half first. The low half of the second
                         // byte is padding, as the row has only three pixels.
                         f.planes = {{0x2F, 0x00}};         // indices 2 15 0
                         testing::write_tiff(p, f);
                     },
                     3, 1, {10, 20, 0, 0, 0, 255, 0, 0, 0}});

    cases.push_back({"1-bit TIFF with white as zero", "fax.tif",
                     [](const std::string& p) {
                         testing::TiffFixture f;
                         f.width = 8;
                         f.height = 1;
                         f.bits = 1;
                         f.photometric = PHOTOMETRIC_MINISWHITE;
                         // With white as zero the four set bits are black and the four clear bits
                         // white.
                         f.planes = {{0xF0}};
                         testing::write_tiff(p, f);
                     },
                     8, 1, grey_to_rgb({0, 0, 0, 0, 255, 255, 255, 255})});

    cases.push_back({"CMYK TIFF", "cmyk.tif",
                     [](const std::string& p) {
                         testing::TiffFixture f;
                         f.width = 2;
                         f.height = 1;
                         f.samples_per_pixel = 4;
                         f.photometric = PHOTOMETRIC_SEPARATED;
                         // TIFF stores the amount of ink, the reverse of the CMYK JPEG above: no
                         // ink at all is white, and cyan at 255 removes all red.
                         f.planes = {{0, 0, 0, 0, 255, 0, 0, 0}};
                         testing::write_tiff(p, f);
                     },
                     2, 1, {255, 255, 255, 0, 255, 255}});

    // Through libtiff's RGBA reader a band at a time: one strip taller than
    // the image, and strips of two rows, the last one short, each of its own
    // rows.
    for (const std::uint32_t rows_per_strip : {8u, 2u}) {
        std::vector<std::uint8_t> cmyk, rgb;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 3; ++x) {
                // No value wraps: c reaches 162, m falls from 200 to 80 and ye reaches 20. Black
                // is 0, so each channel is 255 minus its ink; x = 1, y = 2 has inks 81, 140, 10
                // and must give 174, 115, 245. Cyan and magenta change with the row, so a band
                // that is flipped or misplaced is noticed.
                const auto c = std::uint8_t(40 * y + x), m = std::uint8_t(200 - 30 * y), ye = std::uint8_t(10 * x);
                cmyk.insert(cmyk.end(), {c, m, ye, 0});
                rgb.insert(rgb.end(), {std::uint8_t(255 - c), std::uint8_t(255 - m), std::uint8_t(255 - ye)});
            }
        }
        cases.push_back({"CMYK TIFF in strips of " + std::to_string(rows_per_strip) + " rows", "cmyk-strips.tif",
                         [cmyk, rows_per_strip](const std::string& p) {
                             testing::TiffFixture f;
                             f.width = 3;
                             f.height = 5;
                             f.samples_per_pixel = 4;
                             f.photometric = PHOTOMETRIC_SEPARATED;
                             // For the 5 rows, 8 gives one strip claiming more rows than exist,
                             // and 2 gives strips of 2, 2 and 1.
                             f.rows_per_strip = rows_per_strip;
                             f.planes = {cmyk};
                             testing::write_tiff(p, f);
                         },
                         3, 5, rgb});
    }

    // Eighteen distinct bytes, so a swap of channels, pixels or rows cannot go unnoticed. A row is
    // 9 bytes, which BMP pads to 12.
    const std::vector<std::uint8_t> bmp_rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    cases.push_back({"24-bit BMP, bottom-up with padded rows", "rows.bmp",
                     [bmp_rgb](const std::string& p) { testing::write_bytes(p, testing::bmp24_bytes(3, 2, bmp_rgb)); },
                     3, 2, bmp_rgb});
    // The upper-case extension also checks that the choice of decoder ignores case. The expected
    // rows equal those of the bottom-up file, because the output starts at the top either way.
    cases.push_back({"24-bit BMP, top-down", "top.BMP",
                     [bmp_rgb](const std::string& p) {
                         testing::write_bytes(p, testing::bmp24_bytes(3, 2, bmp_rgb, true));
                     },
                     3, 2, bmp_rgb});
    return cases;
}

// Writes, decodes and compares each layout in turn. A failed ASSERT ends the whole test, so later
// layouts are then not tried; the trace names the one that failed.
TEST(ImageDecode, EveryLayoutBecomesTheExpectedRgbRows) {
    ScratchDir dir;
    for (const DecodeCase& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        c.write(path);
        RgbImage image;
        Status st = decode_image(path, image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // Must stop the test on a mismatch, since the loop below indexes image.rgb up to the
        // expected size.
        ASSERT_EQ(image.rgb.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // With a tolerance of 0 this demands equality.
            EXPECT_NEAR(image.rgb[i], c.expected[i], c.tolerance) << "byte " << i;
        }
    }
}

// Every sample comes from the file: a decode over buffers as allocated, one
// over the poison and one over its complement give the same bytes.
TEST(ImageDecode, EveryLayoutDecodesAlikeWhateverItsBuffersHeld) {
    ScratchDir dir;
    for (const DecodeCase& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        c.write(path);
        std::vector<std::vector<std::uint8_t>> decoded;
        // The empty optional switches off the poison that the test environment sets for the whole
        // program, leaving buffers as allocated.
        for (const std::optional<std::uint8_t> poison :
             {std::optional<std::uint8_t>{}, std::optional{testing::kPoison}, std::optional{testing::kOtherPoison}}) {
            // Declared inside the loop body, before the decode, so that each setting covers
            // exactly one decode.
            testing::ScopedDecoderPoison scope(poison);
            RgbImage image;
            Status st = decode_image(path, image);
            ASSERT_TRUE(st.ok()) << st.error().joined();
            decoded.push_back(image.rgb);
        }
        // A byte that the decoder never wrote would show the poison in one run and its complement
        // in another, so it could not match the first run both times. Comparing inside EXPECT_TRUE
        // keeps pixel dumps out of the failure text.
        EXPECT_TRUE(decoded[0] == decoded[1]);
        EXPECT_TRUE(decoded[0] == decoded[2]);
    }
}

TEST(ImageDecode, ExtensionIsTheTextAfterTheLastDotOfTheFileName) {
    // Dots in directory names do not count, so roll/a.b/frame.TiFf gives tiff, and only the last
    // dot does, so x.tar.gz gives gz. The result is in lower case. A closing "/." is passed over,
    // which is why a/b.jpg/. still gives jpg.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"scan.PNG", "png"},     {"roll/a.b/frame.TiFf", "tiff"}, {"x.tar.gz", "gz"},
        {"noext", ""},           {"dir.d/noext", ""},             {".png", ""},
        {"..png", "png"},        {"frame.", ""},                  {"a/..", ""},
        {"/", ""},               {"", ""},                        {"a/b.jpg/.", "jpg"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(image_extension(path), ext) << path;

    EXPECT_EQ(image_format_for_path("a.apng"), ImageFormat::Png);
    EXPECT_EQ(image_format_for_path("a.JFIF"), ImageFormat::Jpeg);
    EXPECT_EQ(image_format_for_path("a.jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(image_format_for_path("a.tif"), ImageFormat::Tiff);
    EXPECT_EQ(image_format_for_path("a.Bmp"), ImageFormat::Bmp);
    // An extension without a decoder and a name without a dot both give no format; the bare word
    // png is a name, not an extension.
    EXPECT_EQ(image_format_for_path("a.gif"), std::nullopt);
    EXPECT_EQ(image_format_for_path("png"), std::nullopt);
}

// The decoder follows the name, never the content.
TEST(ImageDecode, FailuresNameThePathAndTheirCause) {
    // Real files of one format are copied to names that promise another, so each decoder meets
    // data that is valid but not its own.
    ScratchDir dir;
    const std::string png = dir.file("real.png");
    testing::write_grey_png(png, 4, 4, [](auto, auto) { return 9; });
    const std::string jpeg = dir.file("real.jpg");
    testing::write_jpeg(jpeg, 8, 8, 1, std::vector<std::uint8_t>(64, 9));
    // Two inks: no colour conversion knows them.
    const std::string inks = dir.file("two-inks-data.tif");
    testing::TiffFixture f;
    f.width = 2;
    f.height = 1;
    f.samples_per_pixel = 2;
    f.photometric = PHOTOMETRIC_SEPARATED;
    // Two pixels of two samples each.
    f.planes = {{1, 2, 3, 4}};
    testing::write_tiff(inks, f);

    struct Case {
        std::string file;
        std::string source;  // copied there, or nothing for a missing file
        // Only the part before the path; the check appends the path of the case.
        std::string message;
        // Only the beginning of the cause is compared where the rest is detail that may come from
        // the image library.
        std::string cause_start;
    };
    const std::vector<Case> cases = {
        {"missing.png", "", "failed to open image: ", "No such file or directory"},
        {"notes.txt", png, "failed to decode image: ", "no image decoder for the extension \"txt\""},
        {"scan", png, "failed to decode image: ", "the file name has no extension"},
        {"jpeg-data.png", jpeg, "failed to decode image: ", "invalid PNG data: "},
        {"png-data.jpg", png, "failed to decode image: ", "invalid JPEG data: "},
        {"png-data.tif", png, "failed to decode image: ", "invalid TIFF data: "},
        {"png-data.bmp", png, "failed to decode image: ", "invalid BMP data: "},
        {"two-inks.tif", inks, "failed to decode image: ", "unsupported TIFF layout: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        // copy_file throws if the target exists, so a case's file name must differ from the
        // sources above; that is why the two-ink source is called two-inks-data.tif.
        if (!c.source.empty()) std::filesystem::copy_file(c.source, path);
        RgbImage image;
        Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, c.message + path);
        ASSERT_EQ(st.error().causes.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(st.error().causes[0].rfind(c.cause_start, 0), 0u) << st.error().causes[0];
        // A file refused for one of these causes must not have started the sink, so the caller
        // never sees a half-announced image.
        EXPECT_FALSE(image.begun);
    }
}

// A PNG that is well formed up to its header but has no pixels: IDAT holds only the two bytes of a
// zlib header. At three bytes a pixel the claimed size is 30 GB, so the refusal has to come from
// the header alone.
std::vector<std::uint8_t> huge_png_header() {
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::vector<std::uint8_t> ihdr = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0};  // 100000 x 100000 RGB
    for (const auto& chunk : {testing::png_chunk("IHDR", ihdr), testing::png_chunk("IDAT", {0x78, 0x9c}), testing::png_chunk("IEND", {})}) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    return bytes;
}

// A real 1 x 1 TIFF, grey or CMYK, whose directory is then made to claim
// width x height.
std::vector<std::uint8_t> lying_tiff(const std::string& scratch, std::uint32_t width, std::uint32_t height,
                                     bool cmyk = false) {
    testing::TiffFixture f;
    f.width = 1;
    f.height = 1;
    f.planes = {{7}};
    if (cmyk) {
        f.samples_per_pixel = 4;
        f.photometric = PHOTOMETRIC_SEPARATED;
        f.planes = {{7, 8, 9, 10}};
    }
    testing::write_tiff(scratch, f);
    std::vector<std::uint8_t> b = testing::read_bytes(scratch);
    // The patching below reads and writes little-endian fields, so a file in the other byte order
    // stops the run instead of being patched in the wrong places.
    if (b[0] != 'I') std::abort();  // written in the host's little-endian order
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | (b[at + 1] << 8)); };
    std::uint32_t ifd = 0;
    // Bytes 4 to 7 of a TIFF hold the offset of its first directory.
    std::memcpy(&ifd, b.data() + 4, 4);
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // The directory begins with a two-byte entry count, followed by entries of 12 bytes: tag
        // at 0, type at 2, count at 4, value at 8.
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t tag = u16(e);
        // 256 is the image width and 257 the image length; the other entries still describe the 1
        // x 1 image.
        if (tag != 256 && tag != 257) continue;
        const std::uint32_t value = tag == 256 ? width : height;
        // The type has to be widened along with the value, because 100000 does not fit in the 16
        // bits of a SHORT.
        b[e + 2] = 4;  // LONG
        b[e + 3] = 0;
        std::memcpy(b.data() + e + 8, &value, 4);
    }
    return b;
}

// A real progressive JPEG of 32 x 32 pixels, grey or colour with its first
// component sampled `luma_across` times as often across and twice as often
// down as the others (or alike when 1), whose frame header
// then claims width x height. Until its last scan is read libjpeg holds two
// bytes for each coefficient of each component, whatever the decoded pixels
// take.
std::vector<std::uint8_t> lying_progressive_jpeg(int components, int luma_across, std::uint16_t width,
                                                 std::uint16_t height) {
    std::vector<std::uint8_t> b = testing::encode_jpeg(
        32, 32, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB,
        std::vector<std::uint8_t>(32 * 32 * components, 100), [&](jpeg_compress_struct& cinfo) {
            // Sampling factors are relative: with luma_across 4 the first component has 4 x 2
            // samples for each one of the others, so those hold an eighth as many. With 1 all
            // components are alike.
            cinfo.comp_info[0].h_samp_factor = luma_across;
            cinfo.comp_info[0].v_samp_factor = luma_across == 1 ? 1 : 2;
            for (int c = 1; c < components; ++c) {
                cinfo.comp_info[c].h_samp_factor = 1;
                cinfo.comp_info[c].v_samp_factor = 1;
            }
            // Makes the encoder write a progressive file, whose frame header carries the marker
            // 0xFF 0xC2 that the loop below looks for.
            jpeg_simple_progression(&cinfo);
        });
    // After the two marker bytes come a two-byte length and one byte of precision, then height at
    // i + 5 and width at i + 7, both high byte first. The loop bound keeps i + 8 inside the
    // buffer.
    for (std::size_t i = 0; i + 9 < b.size(); ++i) {
        if (b[i] != 0xFF || b[i + 1] != 0xC2) continue;
        b[i + 5] = std::uint8_t(height >> 8);
        b[i + 6] = std::uint8_t(height);
        b[i + 7] = std::uint8_t(width >> 8);
        b[i + 8] = std::uint8_t(width);
        return b;
    }
    // Reached only if no progressive frame header was found; returning the unpatched file would
    // test an honest size.
    std::abort();
}

// Takes a real 1 x 1 BMP and overwrites the width at offset 18 and the height at offset 22. The
// height is signed, a negative one meaning rows stored from the top. The pixel data stays that of
// one pixel.
std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> b = testing::bmp24_bytes(1, 1, {1, 2, 3});
    std::memcpy(b.data() + 18, &width, 4);
    std::memcpy(b.data() + 22, &height, 4);
    return b;
}

// The files are tiny and only their headers claim the size, so the decoder has to refuse before it
// reserves memory or calls the sink. The number expected in most causes is the limit in bytes, 512
// * 1024 * 1024.
TEST(ImageDecode, ImpossibleSizesAreRefusedFromTheHeader) {
    ScratchDir dir;
    struct Case {
        std::string file;
        std::vector<std::uint8_t> bytes;
        std::string cause_part;
    };
    // The progressive cases separate two checks. The first two stay below the limit as pixels and
    // exceed it only as coefficients (800 MB, and 3 * 200 = 600 MB); the subsampled one is the
    // reverse, 588 MB as pixels against 490 MB as coefficients.
    const std::vector<Case> cases = {
        {"huge.png", huge_png_header(), "536870912"},
        {"huge.tif", lying_tiff(dir.file("small.tif"), 100000, 100000), "536870912"},
        {"huge-cmyk.tif", lying_tiff(dir.file("small-cmyk.tif"), 100000, 100000, true), "536870912"},
        {"huge.bmp", bmp_header(100000, -100000), "536870912"},
        // 400 MB as pixels, 800 MB as coefficients.
        {"huge-progressive.jpg", lying_progressive_jpeg(1, 1, 20000, 20000), "536870912"},
        // 300 MB as pixels, 200 MB of coefficients for each component.
        {"huge-progressive-colour.jpg", lying_progressive_jpeg(3, 1, 10000, 10000), "536870912"},
        // Colour sampled at an eighth: 588 MB as pixels, 490 MB as coefficients.
        {"huge-progressive-subsampled.jpg", lying_progressive_jpeg(3, 4, 14000, 14000), "536870912"},
        {"empty.bmp", bmp_header(0, 1), "no pixels"},
        {"empty.tif", lying_tiff(dir.file("small2.tif"), 5, 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        testing::write_bytes(path, c.bytes);
        RgbImage image;
        Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, "failed to decode image: " + path);
        ASSERT_EQ(st.error().causes.size(), 1u);
        // The limit may stand anywhere in the cause, so this searches the whole text instead of
        // its start.
        EXPECT_NE(st.error().causes[0].find(c.cause_part), std::string::npos) << st.error().causes[0];
        EXPECT_FALSE(image.begun);
    }
}

// The limit itself is allowed: 16384 * 16384 * 2 is exactly 536870912, and one more column adds
// 32768 bytes and is refused. Both wrapping cases come to 0 in 64 bits, 2^64 as pixels and 2^65 as
// bytes, so a plain product could not be compared with the limit. A side of zero is refused too.
TEST(ImageDecode, SizeLimitIsExactAndOverflowSafe) {
    struct Case {
        std::uint64_t width, height, bytes_per_pixel;
        bool refused;
    };
    const std::vector<Case> cases = {
        {16384, 16384, 2, false},  // exactly 512 MiB
        {16385, 16384, 2, true},
        {1, 536870912, 1, false},
        {1, 536870913, 1, true},
        {std::uint64_t(1) << 32, std::uint64_t(1) << 32, 3, true},  // the pixel count wraps
        {std::uint64_t(1) << 31, std::uint64_t(1) << 31, 8, true},  // the byte count wraps
        {0, 10, 3, true},
        {10, 0, 3, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoded_size_problem(c.width, c.height, c.bytes_per_pixel).has_value(), c.refused)
            << c.width << " x " << c.height << " x " << c.bytes_per_pixel;
    }
}

// A 1-bit TIFF of 20 x 16 pixels in two 16 x 16 tiles, whose tile width
// then claims 12: the tile count and size stay as written, but the first
// tile ends inside a byte of the row.
TEST(ImageDecode, TilesEndingInsideAByteAreRefused) {
    ScratchDir dir;
    const std::string written = dir.file("tiles16.tif");
    TIFF* tif = TIFFOpen(written.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 20);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // Sixteen pixels at one bit are 2 bytes a row, so a tile of 16 rows takes 32 bytes.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)), 0x5A);
    // A width of 20 needs two tiles across, and a height of 16 needs one down.
    for (std::uint32_t t = 0; t < 2; ++t) {
        TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size()));
    }
    TIFFClose(tif);
    std::vector<std::uint8_t> b = testing::read_bytes(written);
    if (b[0] != 'I') std::abort();  // written in the host's little-endian order
    std::uint32_t ifd = 0;
    std::memcpy(&ifd, b.data() + 4, 4);
    const std::uint32_t entries = b[ifd] | (b[ifd + 1] << 8);
    bool patched = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if ((b[e] | (b[e + 1] << 8)) != TIFFTAG_TILEWIDTH) continue;
        // The old value 16 fits in the low byte, so the higher bytes are already zero. Twelve
        // keeps the file consistent otherwise: 20 pixels still need two tiles, and a row of 12
        // bits still takes 2 bytes. The second tile would begin at pixel 12, in the middle of a
        // byte.
        b[e + 8] = 12;  // SHORT or LONG, little-endian: the low byte
        patched = true;
    }
    // Without this the test could go on with the unpatched file, which has nothing wrong with its
    // tiles.
    ASSERT_TRUE(patched);
    const std::string path = dir.file("tiles12.tif");
    testing::write_bytes(path, b);
    RgbImage image;
    Status st = decode_image(path, image);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": invalid TIFF data: tiles that end inside a byte");
}

// Pseudo-random bytes, so that compressed files are not tiny.
std::vector<std::uint8_t> noise(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::uint32_t s = 12345;
    for (auto& b : v) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The sample is
        // taken from the top byte because the low bits of such a generator repeat after short
        // periods.
        s = s * 1664525u + 1013904223u;
        b = std::uint8_t(s >> 24);
    }
    return v;
}

// Writes the same 64 x 64 RGB noise in the given format. Noise hardly compresses, so cutting a
// share of the file also cuts into its pixel data.
void write_noise_file(const std::string& path, ImageFormat format) {
    const std::vector<std::uint8_t> px = noise(64 * 64 * 3);
    switch (format) {
        case ImageFormat::Png: {
            auto f = testing::png_layout(64, 64, PNG_COLOR_TYPE_RGB, 8);
            f.rows = px;
            testing::write_png(path, f);
            break;
        }
        case ImageFormat::Jpeg: testing::write_jpeg(path, 64, 64, 3, px, 90); break;
        case ImageFormat::Tiff: {
            testing::TiffFixture f;
            f.width = 64;
            f.height = 64;
            f.samples_per_pixel = 3;
            f.photometric = PHOTOMETRIC_RGB;
            // Eight strips of 8 rows, so that a cut file can lose some strips and keep others.
            f.rows_per_strip = 8;
            f.planes = {px};
            testing::write_tiff(path, f);
            break;
        }
        case ImageFormat::Bmp: testing::write_bytes(path, testing::bmp24_bytes(64, 64, px)); break;
    }
}

// The extension serves as file name ending and so as choice of decoder; it must fit the format
// beside it. The parallel test below picks entries modulo 4 and needs that number changed if this
// list changes length.
const std::vector<std::pair<std::string, ImageFormat>> kFormats = {
    {"png", ImageFormat::Png}, {"jpg", ImageFormat::Jpeg}, {"tif", ImageFormat::Tiff}, {"bmp", ImageFormat::Bmp}};

TEST(ImageDecode, TruncatedFilesFailCleanly) {
    ScratchDir dir;
    for (const auto& [ext, format] : kFormats) {
        SCOPED_TRACE(ext);
        const std::string whole = dir.file("whole." + ext);
        write_noise_file(whole, format);
        RgbImage full;
        // Shows that the whole file decodes, so the failure further down can only come from the
        // cut.
        ASSERT_TRUE(decode_image(whole, full).ok());

        std::vector<std::uint8_t> bytes = testing::read_bytes(whole);
        // Keeps the first two thirds. The header may survive that, so rows may already have been
        // delivered when the end is found; the test therefore makes no claim about image.begun.
        bytes.resize(bytes.size() * 2 / 3);
        const std::string cut = dir.file("cut." + ext);
        testing::write_bytes(cut, bytes);
        RgbImage image;
        Status st = decode_image(cut, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, "failed to decode image: " + cut);
        ASSERT_EQ(st.error().causes.size(), 1u);
        // libpng is read through the decoder's own reader, which names the end.
        if (format == ImageFormat::Png) {
            EXPECT_EQ(st.error().causes[0], "invalid PNG data: unexpected end of file");
        }
    }
}

// Many photos decode at once; a broken one must not disturb the others or
// lend them its message.
TEST(ImageDecode, ParallelDecodesKeepTheirOwnErrors) {
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> broken;  // path, expected cause start
    std::vector<std::string> good;
    for (const auto& [ext, format] : kFormats) {
        const std::string path = dir.file("good." + ext);
        write_noise_file(path, format);
        good.push_back(path);
        std::vector<std::uint8_t> bytes = testing::read_bytes(path);
        bytes.resize(bytes.size() / 2);
        const std::string cut = dir.file("cut." + ext);
        testing::write_bytes(cut, bytes);
        const std::string kind = ext == "png" ? "PNG" : ext == "jpg" ? "JPEG" : ext == "tif" ? "TIFF" : "BMP";
        broken.emplace_back(cut, "invalid " + kind + " data: ");
    }
    // The threads only count failures, and the assertion is made once in the main thread after
    // they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads start. The two file
        // lists are shared by reference and only read from here on.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Each thread starts at another offset and steps through the formats, thread 1
                // going jpg, tif, bmp, png. Different formats thus decode at the same time, and
                // with eight threads each format is also started by two of them.
                const std::size_t k = static_cast<std::size_t>(t + i) % 4;
                RgbImage ok_image;
                if (!decode_image(good[k], ok_image).ok() || ok_image.rgb.size() != 64 * 64 * 3) ++failures;
                // A broken file of the same format follows each good one in the same thread, so an
                // error state left behind would show in a later good decode or as a message of the
                // wrong kind.
                RgbImage bad_image;
                Status st = decode_image(broken[k].first, bad_image);
                // The order matters: the error is read only after ok() is known to be false, and
                // the first cause only after the list is known not to be empty.
                if (st.ok() || st.error().causes.empty() ||
                    st.error().causes[0].rfind(broken[k].second, 0) != 0) {
                    ++failures;
                }
            }
        });
    }
    // Joining comes before the count is read and before the locals that the threads refer to go
    // out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Memory that runs out while a photo is decoded, in a decoder's own buffers
// or in the raster it fills, fails that photo's decode alone, in every
// format: no exception leaves the decoder and no descriptor stays open.
TEST(ImageDecode, MemoryRunningOutFailsThatImageAlone) {
    ScratchDir dir;
    // Stands for a raster that cannot be allocated: it throws as soon as the decoder announces the
    // size, in the middle of the decode with the file already opened.
    struct NoRoom final : RgbRowSink {
        void begin(std::uint64_t, std::uint64_t) override { throw std::bad_alloc(); }
        void row(const std::uint8_t*) override {}
    };
    const std::uint32_t side = 8;
    std::vector<std::uint8_t> rgb(3 * side * side);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    testing::TiffFixture tiff;
    tiff.width = tiff.height = side;
    tiff.samples_per_pixel = 3;
    tiff.photometric = PHOTOMETRIC_RGB;
    tiff.planes = {rgb};
    const std::string png = dir.file("p.png");
    // The largest sample is 7 * 16 + 7 = 119, so each fits in a byte.
    testing::write_grey_png(png, side, side, [](auto x, auto y) { return x * 16 + y; });
    const std::string jpeg = dir.file("p.jpg");
    testing::write_bytes(jpeg, testing::jpeg_bytes(side, side, rgb, {}));
    const std::string tif = dir.file("p.tif");
    testing::write_tiff(tif, tiff);
    const std::string bmp = dir.file("p.bmp");
    testing::write_bytes(bmp, testing::bmp24_bytes(side, side, rgb));
    for (const std::string& path : {png, jpeg, tif, bmp}) {
        SCOPED_TRACE(path);
        // Taken before the decode for each file, so that a descriptor left open by one format is
        // not blamed on the next.
        const std::size_t before = testing::open_descriptors();
        NoRoom sink;
        // Starts as a success, so that if decode_image threw and never assigned it, the ASSERT
        // below would end the test too.
        Status st = ok_status();
        EXPECT_NO_THROW(st = decode_image(path, sink));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": not enough memory to decode the image");
        EXPECT_EQ(testing::open_descriptors(), before);
        RgbImage image;
        // The same file must decode with an ordinary sink right afterwards, which shows that the
        // failure came from the sink and that nothing of it carried over.
        const Status again = decode_image(path, image);
        EXPECT_TRUE(again.ok()) << again.error().joined();
    }
}

}  // namespace
}  // namespace kestrine
