// TIFF strips and tiles whose data decodes to less than they claim: fewer
// rows, fewer columns, or a compressed stream cut short with its byte count
// made to match. The codecs behind libtiff fill what they can and often call
// that success; the decoder must fail the photo instead of handing on rows
// the file never held.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>

namespace kestrine {
namespace {

using testing::RgbImage;
using testing::ScratchDir;
using testing::TiffFixture;

using Bytes = std::vector<std::uint8_t>;
using Chunks = std::vector<Bytes>;

// Texture everywhere, so that each row and each column carries data.
Bytes texture(std::uint32_t width, std::uint32_t height, unsigned components) {
    Bytes px;
    std::uint32_t s = 11;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < components; ++c) {
                s = s * 1664525u + 1013904223u;
                px.push_back(static_cast<std::uint8_t>((x * 3 + y * 2 + c * 40) / 2 + (s >> 28)));
            }
        }
    }
    return px;
}

// A whole JPEG stream, tables included, of grey (1 component) or CMYK (4)
// samples, every component sampled 1:1 as the TIFF JPEG codec requires for
// any colour space but YCbCr.
Bytes jpeg_stream(std::uint32_t width, std::uint32_t height, unsigned components) {
    return testing::encode_jpeg(width, height, static_cast<int>(components),
                       components == 1 ? JCS_GRAYSCALE : JCS_CMYK, texture(width, height, components));
}

TiffFixture jpeg_tags(std::uint32_t width, std::uint32_t height, unsigned components) {
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.samples_per_pixel = static_cast<std::uint16_t>(components);
    f.photometric = components == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_SEPARATED;
    f.compression = COMPRESSION_JPEG;
    f.rows_per_strip = height;
    return f;
}

// A bilevel image compressed by libtiff's fax codec, and its stored strips.
std::pair<TiffFixture, Chunks> fax_strips(const std::string& scratch, std::uint16_t compression,
                                          std::uint32_t rows_per_strip) {
    TiffFixture f;
    f.width = 64;
    f.height = 96;
    f.bits = 1;
    f.photometric = PHOTOMETRIC_MINISWHITE;
    f.compression = compression;
    f.rows_per_strip = rows_per_strip;
    Bytes packed = texture(f.width / 8, f.height, 1);
    f.planes = {packed};
    testing::write_tiff(scratch, f);
    return {f, testing::raw_tiff_chunks(scratch)};
}

Bytes first_part(const Bytes& b, std::size_t numerator, std::size_t denominator) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() * numerator / denominator));
}

// An end-of-image marker written over the middle of the entropy-coded data.
Bytes closed_midway(Bytes b) {
    std::size_t scan = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xDA) scan = i;
    }
    if (scan == 0) std::abort();
    const std::size_t at = (scan + b.size()) / 2;
    b[at] = 0xFF;
    b[at + 1] = 0xD9;
    return b;
}

struct DamageCase {
    std::string name;
    TiffFixture tags;
    Chunks whole;    // decodes
    Chunks damaged;  // must fail
    std::string cause_start = "invalid TIFF data: ";
};

const std::string kShortJpeg = "invalid TIFF data: Improper JPEG strip/tile size";

std::vector<DamageCase> damage_cases(const ScratchDir& dir) {
    std::vector<DamageCase> cases;
    {
        // One strip of 256 rows whose stream holds 160 of them.
        const TiffFixture f = jpeg_tags(64, 256, 1);
        cases.push_back({"grey JPEG strip 96 rows short", f, {jpeg_stream(64, 256, 1)}, {jpeg_stream(64, 160, 1)},
                         kShortJpeg});
    }
    {
        TiffFixture f = jpeg_tags(64, 256, 1);
        f.rows_per_strip = 128;
        cases.push_back({"grey JPEG strip holding half its rows", f,
                         {jpeg_stream(64, 128, 1), jpeg_stream(64, 128, 1)},
                         {jpeg_stream(64, 128, 1), jpeg_stream(64, 64, 1)}});
    }
    {
        const TiffFixture f = jpeg_tags(64, 256, 1);
        cases.push_back({"grey JPEG strip narrower than the image", f, {jpeg_stream(64, 256, 1)},
                         {jpeg_stream(48, 256, 1)}, kShortJpeg});
    }
    {
        // CMYK goes through libtiff's RGBA conversion.
        const TiffFixture f = jpeg_tags(64, 256, 4);
        cases.push_back({"CMYK JPEG strip 96 rows short", f, {jpeg_stream(64, 256, 4)}, {jpeg_stream(64, 160, 4)},
                         kShortJpeg});
    }
    {
        TiffFixture f = jpeg_tags(64, 64, 1);
        f.tile = 32;
        const Bytes tile = jpeg_stream(32, 32, 1);
        cases.push_back({"grey JPEG tile holding half its rows", f, {tile, tile, tile, tile},
                         {tile, jpeg_stream(32, 16, 1), tile, tile}});
        cases.push_back({"grey JPEG tile narrower than the tile", f, {tile, tile, tile, tile},
                         {tile, tile, jpeg_stream(24, 32, 1), tile}});
        cases.push_back({"grey JPEG tile closed midway by an end marker", f, {tile, tile, tile, tile},
                         {tile, tile, tile, closed_midway(tile)},
                         "invalid TIFF data: Corrupt JPEG data: premature end of data segment"});
    }
    {
        // The LZW codec's own error on a cut tile.
        TiffFixture f;
        f.width = 64;
        f.height = 64;
        f.compression = COMPRESSION_LZW;
        f.tile = 32;
        f.planes = {texture(64, 64, 1)};
        const std::string scratch = dir.file("lzw-tiles.tif");
        testing::write_tiff(scratch, f);
        const Chunks whole = testing::raw_tiff_chunks(scratch);
        Chunks cut = whole;
        cut[1] = first_part(cut[1], 1, 2);
        cases.push_back({"LZW tile cut in half", f, whole, cut});
    }
    for (const auto& [name, compression] :
         {std::pair<std::string, std::uint16_t>{"G4", COMPRESSION_CCITTFAX4}, {"G3", COMPRESSION_CCITTFAX3}}) {
        auto [f, whole] = fax_strips(dir.file("fax-" + name + ".tif"), compression, 96);
        // The first of the warnings names the cause; G3 stops at an error.
        cases.push_back({name + " strip cut to two thirds", f, whole, {first_part(whole[0], 2, 3)},
                         name == "G4" ? "invalid TIFF data: Premature EOF at line" : "invalid TIFF data: "});
        auto [f2, whole2] = fax_strips(dir.file("fax2-" + name + ".tif"), compression, 32);
        Chunks cut = whole2;
        cut[1] = first_part(cut[1], 1, 2);
        cases.push_back({name + " middle strip of three cut in half", f2, whole2, cut});
    }
    return cases;
}

TEST(TiffDamage, StripsAndTilesThatDecodeShortFail) {
    ScratchDir dir;
    for (const DamageCase& c : damage_cases(dir)) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir.file("whole.tif");
        testing::write_raw_tiff(whole, c.tags, c.whole);
        RgbImage intact;
        Status st = decode_image(whole, intact);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        ASSERT_EQ(intact.rgb.size(), std::size_t(c.tags.width) * c.tags.height * 3);
        for (const auto poison : {std::optional<std::uint8_t>{}, std::optional{testing::kOtherPoison}}) {
            testing::ScopedDecoderPoison scope(poison);
            RgbImage again;
            ASSERT_TRUE(decode_image(whole, again).ok());
            EXPECT_TRUE(again.rgb == intact.rgb);
        }

        const std::string path = dir.file("damaged.tif");
        testing::write_raw_tiff(path, c.tags, c.damaged);
        RgbImage image;
        st = decode_image(path, image);
        EXPECT_FALSE(st.ok()) << "decoded";
        if (st.ok()) continue;
        EXPECT_EQ(st.error().message, "failed to decode image: " + path);
        ASSERT_EQ(st.error().causes.size(), 1u);
        EXPECT_EQ(st.error().causes[0].rfind(c.cause_start, 0), 0u) << st.error().causes[0];
    }
}

std::uint64_t peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
}

// CMYK files of a few hundred bytes whose directory claims 11000 x 11000
// pixels (466 MB as RGBA) in one strip, stored plain or compressed: they
// fail without memory for the image they claim. (The JPEG one decodes "in
// full": its one-pixel JPEG image fills the strip's first row, and the
// codec only warns.)
TEST(TiffDamage, ASmallFileClaimingAHugeImageFailsWithinLittleMemory) {
    ScratchDir dir;
    for (const std::uint16_t compression :
         {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG}) {
        SCOPED_TRACE(compression);
        TiffFixture f;
        f.width = 1;
        f.height = 1;
        f.samples_per_pixel = 4;
        f.photometric = PHOTOMETRIC_SEPARATED;
        f.compression = compression;
        f.rows_per_strip = 11000;
        f.planes = {{10, 20, 30, 40}};
        const std::string small = dir.file("small.tif");
        testing::write_tiff(small, f);
        Bytes b = testing::read_bytes(small);
        if (b[0] != 'I') std::abort();  // written in the host's little-endian order
        std::uint32_t ifd = 0;
        std::memcpy(&ifd, b.data() + 4, 4);
        const std::uint32_t entries = b[ifd] | (b[ifd + 1] << 8);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t e = ifd + 2 + 12 * i;
            const std::uint32_t tag = b[e] | (b[e + 1] << 8);
            if (tag != TIFFTAG_IMAGEWIDTH && tag != TIFFTAG_IMAGELENGTH) continue;
            const std::uint32_t value = 11000;
            b[e + 2] = 4;  // LONG
            b[e + 3] = 0;
            std::memcpy(b.data() + e + 8, &value, 4);
        }
        const std::string path = dir.file("claim.tif");
        testing::write_bytes(path, b);
        const std::uint64_t before = peak_resident_kib();
        RgbImage image;
        Status st = decode_image(path, image);
        EXPECT_LT(peak_resident_kib() - before, 64u * 1024);
        ASSERT_FALSE(st.ok());
        ASSERT_EQ(st.error().causes.size(), 1u);
        EXPECT_EQ(st.error().causes[0].rfind("invalid TIFF data: ", 0), 0u) << st.error().causes[0];
    }
}

// A 16 x 16 image in one tile that claims to be 32768 pixels square: a
// gigabyte for a tile, past what a whole image may take.
TEST(TiffDamage, TilesBeyondTheSizeLimitAreRefused) {
    ScratchDir dir;
    TiffFixture f;
    f.width = 16;
    f.height = 16;
    f.tile = 32768;
    const std::string path = dir.file("huge-tile.tif");
    testing::write_raw_tiff(path, f, {Bytes(256, 7)});
    RgbImage image;
    Status st = decode_image(path, image);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": invalid TIFF data: unusable tile size");
}

}  // namespace
}  // namespace kestrine
