// BMP files: every stored layout the decoder accepts must hold all of its
// rows, and every other layout is refused from the header, before any pixel
// buffer exists. Of a file, only the header, the palette and the rows the
// header declares are read, the OS/2 form as the Windows one.
#include "detect/io/image_decode.hpp"
#include "detect/io/image_bmp.hpp"

#include "detect/io/bmp_builder.hpp"
#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace kestrine {
namespace {

using testing::BmpFixture;
using testing::RgbImage;
using testing::ScratchDir;

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(BmpLayout, EveryAcceptedLayoutMustHoldAllItsRows) {
    struct Case {
        std::string name;
        BmpFixture layout;
    };
    const std::vector<Case> cases = {
        {"1-bit palette", {.bits = 1, .palette_entries = 2}},
        {"4-bit palette", {.bits = 4, .palette_entries = 16}},
        {"8-bit palette", {.bits = 8, .palette_entries = 256}},
        {"16-bit", {.bits = 16}},
        {"24-bit", {.bits = 24}},
        {"32-bit", {.bits = 32}},
        {"16-bit with colour masks", {.bits = 16, .compression = 3}},
        {"32-bit with colour masks", {.bits = 32, .compression = 3}},
        {"32-bit with colour masks in a 108-byte header", {.header_size = 108, .bits = 32, .compression = 3}},
        {"24-bit with a 124-byte header", {.header_size = 124, .bits = 24}},
        {"24-bit with the OS/2 header", {.header_size = 12, .bits = 24}},
        {"8-bit palette with the OS/2 header", {.header_size = 12, .bits = 8, .palette_entries = 256}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes whole = testing::bmp_bytes(c.layout);
        const std::string whole_path = dir.file("whole.bmp");
        testing::write_bytes(whole_path, whole);
        RgbImage image;
        Status st = decode_image(whole_path, image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_EQ(image.width, c.layout.width);
        EXPECT_EQ(image.height, c.layout.height);

        const std::string path = dir.file("short.bmp");
        testing::write_bytes(path, Bytes(whole.begin(), whole.end() - 1));
        RgbImage cut;
        st = decode_image(path, cut);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(),
                  "failed to decode image: " + path + ": invalid BMP data: the file ends inside the pixel data");
        EXPECT_FALSE(cut.begun);
    }
}

// Indices up to the palette's last entry are read from it; the fixture's
// entry i is (i + 2, i + 1, i) in RGB. The bits after each row's last pixel
// and the row padding are all ones, an index beyond the palette were they
// pixels.
TEST(BmpLayout, IndicesUpToTheLastPaletteEntryDecode) {
    struct Case {
        std::string name;
        BmpFixture layout;
        std::vector<std::uint8_t> first_row_entries;  // of the first 5 pixels
    };
    const std::vector<Case> cases = {
        {"8-bit", {.bits = 8, .palette_entries = 17, .fill = 16}, {16, 16, 16, 16, 16}},
        {"4-bit", {.bits = 4, .palette_entries = 4, .fill = 0x23}, {2, 3, 2, 3, 2}},
        {"1-bit", {.bits = 1, .palette_entries = 2, .fill = 0xA0}, {1, 0, 1, 0, 0}},
        {"1-bit, one entry", {.bits = 1, .palette_entries = 1, .fill = 0x00}, {0, 0, 0, 0, 0}},
        {"OS/2, 8-bit", {.header_size = 12, .bits = 8, .palette_entries = 17, .fill = 16}, {16, 16, 16, 16, 16}},
        // Rows that straddle the decoder's read buffers.
        {"8-bit, 1001 x 70", {.bits = 8, .palette_entries = 16, .width = 1001, .height = 70, .fill = 15},
         {15, 15, 15, 15, 15}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = testing::bmp_bytes(c.layout);
        const std::size_t stride = (c.layout.width * c.layout.bits + 31) / 32 * 4;
        const std::size_t data = b.size() - stride * c.layout.height;
        for (std::size_t y = 0; y < c.layout.height; ++y) {
            for (std::size_t bit = c.layout.width * c.layout.bits; bit < stride * 8; ++bit) {
                b[data + y * stride + bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            }
        }
        const std::string path = dir.file("palette.bmp");
        testing::write_bytes(path, b);
        RgbImage image;
        const Status st = decode_image(path, image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        Bytes expected;
        for (const std::uint8_t i : c.first_row_entries) {
            expected.insert(expected.end(), {static_cast<std::uint8_t>(i + 2), static_cast<std::uint8_t>(i + 1), i});
        }
        EXPECT_EQ(Bytes(image.rgb.begin(), image.rgb.begin() + 15), expected);
    }
}

// A damaged file of 88 bytes whose compression field, read as a signed
// number, is negative; its header claims 6 x 10682368 pixels of 1 bit.
const Bytes kNegativeCompression = {
    0x42, 0x4d, 0x82, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8a, 0x00, 0x00, 0x00, 0x28, 0x00,
    0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa3, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x08,
    0x00, 0xd6, 0x00, 0x00, 0x54, 0x06, 0x83, 0x7b, 0x6d, 0x54, 0x94, 0x00, 0xbd, 0x28, 0x88, 0x48,
    0x46, 0xeb, 0xaa, 0x6f, 0x47, 0xd2, 0xc5, 0xde, 0x37, 0xa8, 0xc1, 0x9c, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x89, 0x06, 0xe9, 0xf1, 0xaf, 0x26, 0x27, 0x27, 0x27, 0x27, 0x27, 0xf1, 0x0e, 0x00, 0x00,
    0x80, 0x60, 0x00, 0x00, 0x27, 0x27, 0x00, 0x01,
};

TEST(BmpLayout, OtherLayoutsAndLyingHeadersAreRefusedFromTheHeader) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string cause;  // after "invalid BMP data: ", or a whole "unsupported ..." one
    };
    const auto with = [](BmpFixture f, std::uint32_t compression) {
        Bytes b = testing::bmp_bytes(f);
        put32(b, 30, compression);
        return b;
    };
    std::vector<Case> cases = {
        {"negative compression", kNegativeCompression, "unsupported BMP compression 3590326272"},
        {"colour masks at 24 bits", with({.bits = 24}, 3), "unsupported BMP bit depth 24 with colour masks"},
        {"a header cut short",
         [] {
             Bytes b = testing::bmp_bytes({});
             b.resize(40);
             return b;
         }(),
         "the file ends inside the header"},
        {"a header cut inside its size fields",
         [] {
             Bytes b = testing::bmp_bytes({});
             b.resize(24);
             return b;
         }(),
         "the file ends inside the header"},
        {"negative width",
         [] {
             Bytes b = testing::bmp_bytes({});
             put32(b, 18, static_cast<std::uint32_t>(-5));
             return b;
         }(),
         "negative BMP width"},
        {"pixel data over the colour masks after a 40-byte header",
         [] {
             Bytes b = testing::bmp_bytes({.bits = 32, .compression = 3});
             put32(b, 10, 14 + 40);
             return b;
         }(),
         "the pixel data starts inside the header"},
        {"empty colour masks in a 56-byte header",
         testing::BmpFile{.header_size = 56, .width = 1, .height = 1, .bits = 32, .compression = 3,
                          .masks = {0xFF0000, 0, 0xFF}, .pixels = {1, 2, 3, 4}}
             .bytes(),
         "unsupported BMP colour masks"},
        {"colour masks of scattered bits",
         testing::BmpFile{.width = 1, .height = 1, .bits = 16, .compression = 3,
                          .masks = {0xF800, 0x07E0, 0x0015}, .pixels = {1, 2, 3, 4}}
             .bytes(),
         "unsupported BMP colour masks"},
        {"a 16-bit colour mask beyond the pixel's bits",
         testing::BmpFile{.width = 1, .height = 1, .bits = 16, .compression = 3,
                          .masks = {0xF8000, 0x07E0, 0x001F}, .pixels = {1, 2, 3, 4}}
             .bytes(),
         "unsupported BMP colour masks"},
        {"two planes",
         [] {
             Bytes b = testing::bmp_bytes({});
             b[26] = 2;
             return b;
         }(),
         "the plane count is 2, not 1"},
        // The header's colour count bounds the palette, whatever follows it.
        {"an index beyond the header's colour count",
         testing::BmpFile{.width = 4, .height = 1, .colours_used = 3, .palette = testing::test_palette(3),
                          .gap = Bytes(4, 0x77), .pixels = {0, 1, 2, 3}}
             .bytes(),
         "a pixel refers to a colour missing from the palette"},
        {"pixel data inside the header",
         [] {
             Bytes b = testing::bmp_bytes({.bits = 8, .palette_entries = 4});
             put32(b, 10, 50);
             return b;
         }(),
         "the pixel data starts inside the header"},
        // Within the decoded size limit, but a few bytes cannot hold them.
        {"10000 x 10000 pixels claimed by a tiny file",
         [] {
             Bytes b = testing::bmp_bytes({.bits = 1, .palette_entries = 2});
             put32(b, 18, 10000);
             put32(b, 22, 10000);
             return b;
         }(),
         "the file ends inside the pixel data"},
        // The loader would show whatever its stack held for entries 2 to 17.
        {"indices beyond the palette", testing::bmp_bytes({.bits = 8, .palette_entries = 2, .fill = 17}),
         "a pixel refers to a colour missing from the palette"},
        // The first index the palette does not hold, at each depth.
        {"8-bit index one past the palette", testing::bmp_bytes({.bits = 8, .palette_entries = 16, .fill = 16}),
         "a pixel refers to a colour missing from the palette"},
        {"4-bit index one past the palette", testing::bmp_bytes({.bits = 4, .palette_entries = 3, .fill = 0x23}),
         "a pixel refers to a colour missing from the palette"},
        {"1-bit index one past the palette", testing::bmp_bytes({.bits = 1, .palette_entries = 1, .fill = 0x80}),
         "a pixel refers to a colour missing from the palette"},
        {"OS/2 index one past the palette",
         testing::bmp_bytes({.header_size = 12, .bits = 8, .palette_entries = 16, .fill = 16}),
         "a pixel refers to a colour missing from the palette"},
        // Pixel data of several read buffers, with the one stray index in
        // the last pixel of the file's last row.
        {"index past the palette at the end of a large file",
         [] {
             Bytes b = testing::bmp_bytes({.bits = 8, .palette_entries = 16, .width = 1001, .height = 70, .fill = 15});
             b[b.size() - 4] = 16;
             return b;
         }(),
         "a pixel refers to a colour missing from the palette"},
        {"no palette entry", testing::bmp_bytes({.bits = 8, .palette_entries = 0, .fill = 0}),
         "invalid BMP palette"},
    };
    {
        // A whole picture given a compression value with the high bit set,
        // then cut to 60 %.
        Bytes b = with({.width = 8, .height = 8}, 0x80000000u);
        b.resize(b.size() * 6 / 10);
        cases.push_back({"high-bit compression, cut", b, "unsupported BMP compression 2147483648"});
    }
    for (Case& c : cases) {
        if (c.cause.rfind("unsupported ", 0) != 0) c.cause = "invalid BMP data: " + c.cause;
    }
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.bmp");
        testing::write_bytes(path, c.bytes);
        RgbImage image;
        Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause);
        EXPECT_FALSE(image.begun);
    }
}

// Valid layouts the decoder does not read say so, and never call the file
// damaged.
TEST(BmpLayout, ValidLayoutsLeftUnreadSaySo) {
    struct Case {
        std::string name;
        testing::BmpFile file;
        std::string message;
    };
    const Bytes some = Bytes(16, 0x5A);
    const std::vector<Case> cases = {
        {"embedded JPEG", {.width = 2, .height = 2, .bits = 0, .compression = 4, .pixels = some},
         "unsupported BMP compression 4 (embedded JPEG)"},
        {"embedded PNG", {.width = 2, .height = 2, .bits = 0, .compression = 5, .pixels = some},
         "unsupported BMP compression 5 (embedded PNG)"},
        {"colour masks with alpha after a 40-byte header",
         {.width = 2, .height = 2, .bits = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
          .pixels = some},
         "unsupported BMP compression 6"},
        {"CMYK", {.width = 2, .height = 2, .bits = 32, .compression = 11, .pixels = some},
         "unsupported BMP compression 11"},
        {"OS/2 Huffman 1D", {.header_size = 64, .width = 2, .height = 2, .bits = 1, .compression = 3,
                             .palette = testing::test_palette(2), .pixels = some},
         "unsupported BMP compression 3 (OS/2 Huffman 1D)"},
        {"OS/2 RLE24", {.header_size = 64, .width = 2, .height = 2, .bits = 24, .compression = 4, .pixels = some},
         "unsupported BMP compression 4 (OS/2 RLE24)"},
        {"2-bit pixels", {.width = 2, .height = 2, .bits = 2, .palette = testing::test_palette(4), .pixels = some},
         "unsupported BMP bit depth 2"},
        {"64-bit pixels", {.width = 2, .height = 2, .bits = 64, .pixels = some}, "unsupported BMP bit depth 64"},
        {"a 16-byte OS/2 2.x header", {.header_size = 16, .width = 2, .height = 2, .bits = 24, .pixels = some},
         "unsupported BMP header of 16 bytes"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("unread.bmp");
        testing::write_bytes(path, c.file.bytes());
        RgbImage image;
        const Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.message);
        EXPECT_FALSE(image.begun);
    }
}

// Header forms whose colour masks or palette lie other than right after a
// 40-byte header, each with pixels it decodes to.
TEST(BmpLayout, EveryHeaderFormFindsItsMasksAndPalette) {
    struct Case {
        std::string name;
        testing::BmpFile file;
        Bytes rgb;  // top row first
    };
    const Bytes red_green = {0x00, 0xF8, 0xE0, 0x07};  // 5-6-5: red, then green
    const Bytes one_two = {0, 1, 2, 3};  // 8-bit indices, or nibbles (0, 0), (0, 1), ...
    const auto four_entries = testing::test_palette_rgb({0, 1, 2, 3});
    const std::vector<Case> cases = {
        {"56-byte header: the masks are its fields",
         {.header_size = 56, .width = 2, .height = 1, .bits = 16, .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F}, .pixels = red_green},
         {255, 0, 0, 0, 255, 0}},
        {"56-byte header: 12 other bytes after it are no masks",
         {.header_size = 56, .width = 2, .height = 1, .bits = 16, .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F}, .gap = {0x1F, 0, 0, 0, 0xE0, 0x07, 0, 0, 0x00, 0xF8, 0, 0},
          .pixels = red_green},
         {255, 0, 0, 0, 255, 0}},
        {"52-byte header, masks in reverse byte order",
         {.header_size = 52, .width = 1, .height = 1, .bits = 32, .compression = 3,
          .masks = {0xFF, 0xFF00, 0xFF0000}, .pixels = {10, 20, 30, 40}},
         {10, 20, 30}},
        // 10 bits a colour: the top 8 are kept.
        {"10-10-10 masks after a 40-byte header",
         {.width = 2, .height = 1, .bits = 32, .compression = 3, .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
          .pixels = {0x04, 0x00, 0xF8, 0x3F, 0xFF, 0xFF, 0x0F, 0x00}},
         {255, 128, 1, 0, 255, 255}},
        {"10-10-10 masks in a 124-byte header",
         {.header_size = 124, .width = 1, .height = 1, .bits = 32, .compression = 3,
          .masks = {0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000}, .pixels = {0x04, 0x00, 0xF8, 0xFF}},
         {1, 128, 255}},
        // Fewer than 8 bits: repeated to fill 8.
        {"4-4-4 masks", {.width = 1, .height = 1, .bits = 16, .compression = 3, .masks = {0xF00, 0xF0, 0x0F},
                         .pixels = {0x84, 0x0F, 0, 0}},
         {0xFF, 0x88, 0x44}},
        {"OS/2 2.x header, 8 bits",
         {.header_size = 64, .width = 4, .height = 1, .palette = testing::test_palette(4), .pixels = one_two},
         four_entries},
        {"OS/2 2.x header, 24 bits",
         {.header_size = 64, .width = 1, .height = 1, .bits = 24, .pixels = {1, 2, 3, 0}}, {3, 2, 1}},
        {"OS/2 2.x header, run lengths",
         {.header_size = 64, .width = 4, .height = 1, .compression = 1, .palette = testing::test_palette(4),
          .pixels = {0, 4, 0, 1, 2, 3, 0, 1}},
         four_entries},
        {"a full palette, then a gap",
         {.width = 4, .height = 1, .palette = testing::test_palette(256), .gap = Bytes(4, 0), .pixels = one_two},
         four_entries},
        {"a palette of the header's colour count, then a gap",
         {.width = 4, .height = 1, .colours_used = 4, .palette = testing::test_palette(4), .gap = Bytes(300, 9),
          .pixels = one_two},
         four_entries},
        {"4 bits: a full palette, then a gap",
         {.width = 4, .height = 1, .bits = 4, .palette = testing::test_palette(16), .gap = Bytes(64, 0),
          .pixels = {0x01, 0x23, 0, 0}},
         four_entries},
        {"OS/2 1.x header: a full palette, then 800 bytes",
         {.header_size = 12, .width = 4, .height = 1, .palette = testing::test_palette(256), .gap = Bytes(800, 0xEE),
          .pixels = one_two},
         four_entries},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbImage image;
        const Status st = testing::decode_bmp_bytes(dir, c.file.bytes(), image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_EQ(image.rgb, c.rgb);
    }
}

// The pixel data of a fixture, which ends the file, filled with 255, 254,
// 253, ...: at 8 bits every index, at 4 bits the last entries among others.
Bytes with_falling_pixels(Bytes b, const BmpFixture& f) {
    const std::size_t stride = (f.width * f.bits + 31) / 32 * 4;
    const std::size_t data = b.size() - stride * f.height;
    for (std::size_t i = data; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(255 - (i - data) % 256);
    return b;
}

RgbImage decoded(const std::string& path, const Bytes& bytes) {
    testing::write_bytes(path, bytes);
    RgbImage image;
    const Status st = decode_image(path, image);
    EXPECT_TRUE(st.ok()) << st.error().joined();
    return image;
}

// An OS/2 file (12-byte header, 3-byte palette entries, the full palette
// its depth names) gives the image of its Windows twin: the same pixels
// after a 40-byte header and 4-byte entries.
TEST(BmpLayout, Os2FilesDecodeAsTheirWindowsTwins) {
    ScratchDir dir;
    for (const std::uint16_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit");
        const std::uint32_t entries = bits == 24 ? 0 : 1u << bits;
        const BmpFixture os2{.header_size = 12, .bits = bits, .palette_entries = entries, .width = 16, .height = 16};
        BmpFixture windows = os2;
        windows.header_size = 40;
        const RgbImage a = decoded(dir.file("os2.bmp"), with_falling_pixels(testing::bmp_bytes(os2), os2));
        const RgbImage b = decoded(dir.file("windows.bmp"), with_falling_pixels(testing::bmp_bytes(windows), windows));
        ASSERT_EQ(a.rgb.size(), 16u * 16 * 3);
        EXPECT_EQ(a.rgb, b.rgb);
        if (bits == 8) {
            // The top row is the file's last: indices 15 down to 0; the
            // fixture's entry i is (i + 2, i + 1, i) in RGB.
            EXPECT_EQ(Bytes(a.rgb.begin(), a.rgb.begin() + 3), (Bytes{17, 16, 15}));
            // Its first row, the image's last, starts with the last entry.
            EXPECT_EQ(Bytes(a.rgb.end() - 48, a.rgb.end() - 45), (Bytes{1, 0, 255}));
        }
    }
}

// Pixel data need not follow the header (and colour masks) at once: some
// writers keep a palette or other bytes between them, which the pixels of
// a direct-colour image do not use.
TEST(BmpLayout, BytesBeforeThePixelDataOfADirectColourImageAreSkipped) {
    struct Case {
        std::string name;
        BmpFixture layout;
        std::uint32_t gap;
    };
    const std::vector<Case> cases = {
        {"24-bit with a 16-entry palette", {.bits = 24}, 64},
        {"16-bit, two bytes", {.bits = 16}, 2},
        {"32-bit with colour masks, one byte", {.bits = 32, .compression = 3}, 1},
        {"32-bit, 124-byte header", {.header_size = 124, .bits = 32}, 12},
        {"OS/2 24-bit, three bytes", {.header_size = 12, .bits = 24}, 3},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes plain = with_falling_pixels(testing::bmp_bytes(c.layout), c.layout);
        const std::uint32_t offset = plain[10] | (std::uint32_t{plain[11]} << 8);
        Bytes spaced = plain;
        spaced.insert(spaced.begin() + offset, c.gap, 0xA5);
        put32(spaced, 10, offset + c.gap);
        const RgbImage a = decoded(dir.file("plain.bmp"), plain);
        const RgbImage b = decoded(dir.file("spaced.bmp"), spaced);
        EXPECT_EQ(b.width, c.layout.width);
        EXPECT_EQ(b.rgb, a.rgb);
    }
}

// Only the bytes up to the end of the pixel data are read, however many
// follow: here a file of 2 GiB and more, almost all of it a hole. Every read
// of the decoder is counted. Run-length data is read a buffer of 64 KiB at
// a time, so up to that much past its end-of-bitmap code may be read.
TEST(BmpLayout, BytesAfterThePixelDataAreNotRead) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::uint64_t may_read_past;
    };
    const BmpFixture layout{.bits = 8, .palette_entries = 256, .width = 16, .height = 16};
    Bytes stream;
    for (std::uint8_t y = 0; y < 16; ++y) {
        stream.insert(stream.end(), {0, 16, y, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0});
    }
    stream.insert(stream.end(), {0, 1});
    const std::vector<Case> cases = {
        {"plain rows", with_falling_pixels(testing::bmp_bytes(layout), layout), 0},
        {"run lengths",
         testing::BmpFile{.width = 16, .height = 16, .compression = 1, .palette = testing::test_palette(256),
                          .pixels = stream}
             .bytes(),
         64 * 1024},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Longer than the decoder's first read, of the longest header and
        // palette.
        ASSERT_GT(c.bytes.size(), 14u + 124 + 1024);
        const RgbImage plain = decoded(dir.file("plain.bmp"), c.bytes);
        const std::string path = dir.file("long.bmp");
        testing::write_bytes(path, c.bytes);
        ASSERT_EQ(::truncate(path.c_str(), (off_t{1} << 31) + 4096), 0);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::uint64_t furthest = 0;
        std::uint64_t total = 0;
        RgbImage image;
        const Status st = decode_bmp_with(fd, image, {.on_read = [&](std::uint64_t offset, std::size_t n) {
                                              furthest = std::max<std::uint64_t>(furthest, offset + n);
                                              total += n;
                                          }});
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_EQ(image.rgb, plain.rgb);
        EXPECT_GE(furthest, c.bytes.size());
        EXPECT_LE(furthest, c.bytes.size() + c.may_read_past);
        // Each byte once, but for the first read, of the header and palette.
        EXPECT_LE(total, furthest + 14 + 124 + 1024);
    }
}

// A file that another program cuts after its size was taken, to check the
// layout against, and before it is read, fails as a file cut before.
TEST(BmpLayout, AFileCutAfterItsSizeCheckFails) {
    struct Case {
        std::string name;
        BmpFixture layout;
        std::size_t cut;  // bytes taken off the end
    };
    const std::vector<Case> cases = {
        {"24-bit, one byte", {.bits = 24}, 1},
        {"8-bit palette, all pixel data", {.bits = 8, .palette_entries = 4}, 8 * 3},
        {"OS/2 8-bit palette, one row", {.header_size = 12, .bits = 8, .palette_entries = 256}, 8},
        {"OS/2 8-bit palette, into the palette", {.header_size = 12, .bits = 8, .palette_entries = 256}, 8 * 3 + 30},
        // The cut lies in the second of the decoder's read buffers.
        {"8-bit, 1001 x 70, one byte", {.bits = 8, .palette_entries = 16, .width = 1001, .height = 70, .fill = 15}, 1},
        {"nothing cut", {.bits = 24}, 0},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = testing::bmp_bytes(c.layout);
        const std::string path = dir.file("cut.bmp");
        testing::write_bytes(path, bytes);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        RgbImage image;
        const Status st = decode_bmp_with(fd, image, {.before_reading = [&] {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - c.cut)), 0);
        }});
        if (c.cut == 0) {
            EXPECT_TRUE(st.ok()) << st.error().joined();
            EXPECT_EQ(image.rgb, Bytes(c.layout.width * c.layout.height * 3, 0x11));
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "invalid BMP data: the file ends inside the pixel data");
        EXPECT_FALSE(image.begun);
    }
}

}  // namespace
}  // namespace kestrine
