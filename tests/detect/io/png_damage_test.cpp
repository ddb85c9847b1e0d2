// PNG files that hold more or less than their pixels need: palette indices
// the palette does not hold must fail, and chunks the decoder does not use
// must cost nothing, however large they inflate.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <new>
#include <optional>
#include <sstream>

namespace kestrine {
namespace {

using testing::RgbImage;
using testing::ScratchDir;

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    std::string type;
    Bytes data;
};

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::vector<Chunk> png_chunks(const Bytes& file) {
    std::vector<Chunk> chunks;
    for (std::size_t at = kSignature.size(); at + 12 <= file.size();) {
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                   std::size_t(file[at + 2]) << 8 | file[at + 3];
        const auto data = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
        chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4), data),
                          Bytes(data, data + static_cast<std::ptrdiff_t>(length))});
        at += 12 + length;
    }
    return chunks;
}

Bytes png_file(const std::vector<Chunk>& chunks) {
    Bytes file = kSignature;
    for (const Chunk& c : chunks) {
        const Bytes bytes = testing::png_chunk(c.type.c_str(), c.data);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

// The chunks with `extra` put in before the first IDAT.
std::vector<Chunk> with_before_data(std::vector<Chunk> chunks, const std::vector<Chunk>& extra) {
    auto idat = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; });
    chunks.insert(idat, extra.begin(), extra.end());
    return chunks;
}

// A palette PNG written by libpng with a palette of four entries, of which
// the file then keeps only the first `kept`.
Bytes palette_png(const std::string& scratch, testing::PngFixture f, std::size_t kept) {
    f.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    testing::write_png(scratch, f);
    std::vector<Chunk> chunks = png_chunks(testing::read_bytes(scratch));
    for (Chunk& c : chunks) {
        if (c.type == "PLTE") c.data.resize(3 * kept);
    }
    return png_file(chunks);
}

// libpng pads a short palette with black and reads any index.
TEST(PngDamage, IndicesBeyondThePaletteFail) {
    ScratchDir dir;
    auto eight_bit = testing::png_layout(4, 2, PNG_COLOR_TYPE_PALETTE, 8);
    eight_bit.rows = {0, 1, 0, 1, 1, 0, 2, 0};
    auto interlaced = testing::png_layout(9, 9, PNG_COLOR_TYPE_PALETTE, 2, true);
    interlaced.rows.assign(9 * 3, 0);
    interlaced.rows[3] = 0x30;  // pixel (1, 1), which comes in the last pass, is index 3
    struct Case {
        std::string name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"8-bit, index 2 of 2 entries", palette_png(dir.file("w1.png"), eight_bit, 2)},
        {"2-bit interlaced, index 3 of 3 entries", palette_png(dir.file("w2.png"), interlaced, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("short-palette.png");
        testing::write_bytes(path, c.bytes);
        RgbImage image;
        const Status st = decode_image(path, image);
        EXPECT_FALSE(st.ok()) << "decoded";
        if (st.ok()) continue;
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path +
                                           ": invalid PNG data: a pixel refers to a colour missing from the palette");
    }
}

// Transparency is dropped, so a tRNS chunk that libpng finds longer than the
// palette, and discards, changes no pixel.
TEST(PngDamage, ATransparencyChunkLongerThanThePaletteChangesNothing) {
    ScratchDir dir;
    auto f = testing::png_layout(4, 1, PNG_COLOR_TYPE_PALETTE, 8);
    f.rows = {0, 1, 1, 0};
    const Bytes plain = palette_png(dir.file("w.png"), f, 2);
    const std::string plain_path = dir.file("plain.png");
    testing::write_bytes(plain_path, plain);
    const std::string path = dir.file("long-trns.png");
    testing::write_bytes(path, png_file(with_before_data(png_chunks(plain), {{"tRNS", {0, 128, 255}}})));
    RgbImage expected;
    ASSERT_TRUE(decode_image(plain_path, expected).ok());
    RgbImage image;
    const Status st = decode_image(path, image);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    EXPECT_EQ(image.rgb, (Bytes{10, 20, 30, 40, 50, 60, 40, 50, 60, 10, 20, 30}));
    EXPECT_EQ(image.rgb, expected.rgb);
}

Bytes deflated(const Bytes& data);

Bytes big_endian(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// An 8-bit grey image's header: width, height, depth 8, colour type 0,
// and the given interlace method.
Chunk grey_header(std::uint32_t width, std::uint32_t height, std::uint8_t interlace = 0) {
    Bytes data = big_endian(width);
    const Bytes h = big_endian(height);
    data.insert(data.end(), h.begin(), h.end());
    data.insert(data.end(), {8, 0, 0, 0, interlace});
    return {"IHDR", data};
}

// Wider than libpng's own limit of a million pixels, well inside the
// decoder's; the file is valid.
TEST(PngLayouts, AnImageWiderThanAMillionPixelsDecodes) {
    ScratchDir dir;
    constexpr std::uint32_t kWidth = 1000001;
    Bytes row = {0};  // no filter
    for (std::uint32_t x = 0; x < kWidth; ++x) row.push_back(static_cast<std::uint8_t>(x % 251));
    const std::string path = dir.file("wide.png");
    testing::write_bytes(path, png_file({grey_header(kWidth, 1), {"IDAT", deflated(row)}, {"IEND", {}}}));
    RgbImage image;
    const Status st = decode_image(path, image);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.rgb.size(), 3u * kWidth);
    for (const std::uint32_t x : {0u, 250u, 251u, kWidth - 1}) {
        EXPECT_EQ(image.rgb[3 * x + 1], x % 251) << "at " << x;
    }
}

// A chunk the decoder would have to understand to show the image (its
// name's first letter is upper case), of a kind it does not know.
TEST(PngLayouts, AnUnknownCriticalChunkIsUnsupported) {
    ScratchDir dir;
    const std::string plain_path = dir.file("plain.png");
    testing::write_grey_png(plain_path, 8, 8, [](auto x, auto y) { return x * 16 + y; });
    const std::string path = dir.file("critical.png");
    testing::write_bytes(path, png_file(with_before_data(png_chunks(testing::read_bytes(plain_path)),
                                                         {{"KEep", {1, 2, 3}}})));
    RgbImage image;
    const Status st = decode_image(path, image);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().joined(), "failed to decode image: " + path +
                                       ": unsupported PNG layout: a critical chunk this decoder does not know (KEep)");
}

// A header claiming more rows than its data could inflate to, at the most
// deflate packs, is refused before any memory is taken for the image: an
// interlaced image is held whole.
TEST(PngDamage, AFileTooShortForItsImageFailsBeforeItsData) {
    ScratchDir dir;
    for (const std::uint8_t interlace : {0, 1}) {
        SCOPED_TRACE(interlace ? "interlaced" : "not interlaced");
        const std::string path = dir.file("claims.png");
        testing::write_bytes(path, png_file({grey_header(20000, 20000, interlace),
                                             {"IDAT", deflated(Bytes(20001, 0))},
                                             {"IEND", {}}}));
        RgbImage image;
        const Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path +
                                           ": invalid PNG data: the file is too short for the image its header claims");
        EXPECT_FALSE(image.begun);
    }
}

// A field of /proc/self/status, in kB.
std::optional<long> status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        return std::stol(line.substr(field.size() + 1));
    }
    return std::nullopt;
}

// Starts the peak resident size of this process over from its current size.
bool reset_peak_memory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

Bytes deflated(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) std::abort();
    out.resize(size);
    return out;
}

// Compressed text chunks of several megabytes each: libpng inflates and keeps
// every one it reads, unless the decoder has it skip them.
TEST(PngDamage, ChunksTheDecoderDoesNotUseCostNoMemory) {
    ScratchDir dir;
    const std::string plain_path = dir.file("plain.png");
    testing::write_grey_png(plain_path, 64, 64, [](auto x, auto y) { return (x * 7 + y * 3) % 256; });
    const Bytes text = deflated(Bytes(7000000, 'a'));
    Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    ztxt.insert(ztxt.end(), text.begin(), text.end());
    Bytes itxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 1, 0, 0, 0};
    itxt.insert(itxt.end(), text.begin(), text.end());
    std::vector<Chunk> extra;
    for (int i = 0; i < 8; ++i) {
        extra.push_back({"zTXt", ztxt});
        extra.push_back({"iTXt", itxt});
    }
    const std::string path = dir.file("text.png");
    testing::write_bytes(path, png_file(with_before_data(png_chunks(testing::read_bytes(plain_path)), extra)));

    RgbImage expected;
    ASSERT_TRUE(decode_image(plain_path, expected).ok());
    if (!reset_peak_memory()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const std::optional<long> before = status_kb("VmRSS");
    RgbImage image;
    const Status st = decode_image(path, image);
    const std::optional<long> peak = status_kb("VmHWM");
    ASSERT_TRUE(st.ok()) << st.error().joined();
    EXPECT_EQ(image.rgb, expected.rgb);
    ASSERT_TRUE(before && peak);
    // The text inflates to 112 MB in all.
    EXPECT_LT(*peak - *before, 16 * 1024) << "kB more at the peak";
}

}  // namespace
}  // namespace kestrine
