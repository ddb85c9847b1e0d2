// BMP files: every stored layout the decoder accepts must hold all of its
// rows, and every other layout is refused from the header, before any pixel
// buffer exists.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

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
// entry i is (i + 2, i + 1, i) in RGB.
TEST(BmpLayout, IndicesUpToTheLastPaletteEntryDecode) {
    struct Case {
        std::string name;
        BmpFixture layout;
        std::vector<std::uint8_t> first_row_entries;  // of the 5 pixels
    };
    const std::vector<Case> cases = {
        {"8-bit", {.bits = 8, .palette_entries = 17, .fill = 16}, {16, 16, 16, 16, 16}},
        {"4-bit", {.bits = 4, .palette_entries = 4, .fill = 0x23}, {2, 3, 2, 3, 2}},
        {"1-bit", {.bits = 1, .palette_entries = 2, .fill = 0xA0}, {1, 0, 1, 0, 0}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("palette.bmp");
        testing::write_bytes(path, testing::bmp_bytes(c.layout));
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
        std::string cause;  // after "invalid BMP data: "
    };
    const auto with = [](BmpFixture f, std::uint32_t compression) {
        Bytes b = testing::bmp_bytes(f);
        put32(b, 30, compression);
        return b;
    };
    std::vector<Case> cases = {
        {"negative compression", kNegativeCompression, "unsupported BMP compression 3590326272"},
        {"RLE8", with({.bits = 8, .palette_entries = 256}, 1), "unsupported BMP compression 1"},
        {"RLE4", with({.bits = 4, .palette_entries = 16}, 2), "unsupported BMP compression 2"},
        {"embedded PNG", with({.bits = 24}, 5), "unsupported BMP compression 5"},
        {"colour masks at 24 bits", with({.bits = 24}, 3), "unsupported BMP bit depth 24"},
        {"2-bit pixels", testing::bmp_bytes({.bits = 2, .palette_entries = 4}), "unsupported BMP bit depth 2"},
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
        // The loader reads the colour masks after a 56-byte header too.
        {"pixel data over the colour masks after a 56-byte header",
         [] {
             Bytes b = testing::bmp_bytes({.header_size = 56, .bits = 32, .compression = 3});
             put32(b, 10, 14 + 56);
             return b;
         }(),
         "the pixel data starts inside the header"},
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
        // The loader counts an OS/2 palette of 256 entries as 252.
        {"OS/2 palette index past the entries the loader counts",
         testing::bmp_bytes({.header_size = 12, .bits = 8, .palette_entries = 256, .fill = 252}),
         "a pixel refers to a colour missing from the palette"},
        {"257 palette entries", testing::bmp_bytes({.bits = 8, .palette_entries = 257, .fill = 0}),
         "invalid BMP palette"},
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
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.bmp");
        testing::write_bytes(path, c.bytes);
        RgbImage image;
        Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": invalid BMP data: " + c.cause);
        EXPECT_FALSE(image.begun);
    }
}

}  // namespace
}  // namespace kestrine
