// TIFF strips and tiles whose data decodes to less than they claim: fewer
// rows, fewer columns, or a compressed stream cut short with its byte count
// made to match. The codecs behind libtiff fill what they can and often call
// that success; the decoder must fail the photo instead of handing on rows
// the file never held.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"
#include "detect/io/tiff_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <sys/resource.h>

namespace kestrine {
namespace {

using testing::RgbImage;
using testing::ScratchDir;
using testing::TiffFixture;
using testing::Directory;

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

Bytes grey_to_rgb(const Bytes& grey) {
    Bytes out;
    for (const std::uint8_t v : grey) out.insert(out.end(), {v, v, v});
    return out;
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
        // Progressive JPEG is not meant for TIFF strips, but libtiff decodes
        // it whole and only notes it.
        const TiffFixture f = jpeg_tags(64, 256, 1);
        const auto progressive = [](std::uint32_t rows) {
            return testing::encode_jpeg(64, rows, 1, JCS_GRAYSCALE, texture(64, rows, 1),
                                        [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
        };
        cases.push_back({"progressive grey JPEG strip 96 rows short", f, {progressive(256)}, {progressive(160)},
                         kShortJpeg});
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

// Decodes `path` into `image` and requires the process's peak to rise by
// less than 64 MiB while it does.
Status decode_within_little_memory(const std::string& path, RgbImage& image) {
    const std::uint64_t before = peak_resident_kib();
    Status st = decode_image(path, image);
    EXPECT_LT(peak_resident_kib() - before, 64u * 1024);
    return st;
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
        RgbImage image;
        Status st = decode_within_little_memory(path, image);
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

TiffFixture grey_strips(std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip) {
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.rows_per_strip = rows_per_strip;
    f.planes = {texture(width, height, 1)};
    return f;
}

struct LayoutCase {
    std::string name;
    TiffFixture tags;
    std::function<void(Directory&)> damage;
};

// Uncompressed layouts whose directory declares fewer bytes than the image's
// rows take, or none, or lists more or fewer strips than the image has, or
// a layout tag libtiff refuses: libtiff estimates or assumes a layout and
// reads bytes the file never declared as samples (the rest of the file, its
// header), and the image decoded "in full".
std::vector<LayoutCase> layout_cases() {
    TiffFixture tiled = grey_strips(64, 64, 0);
    tiled.tile = 32;
    TiffFixture lzw = grey_strips(64, 8, 2);
    lzw.compression = COMPRESSION_LZW;
    // Seven rows in strips of two: the last strip of each plane holds one.
    TiffFixture planes = grey_strips(64, 7, 2);
    planes.samples_per_pixel = 3;
    planes.photometric = PHOTOMETRIC_RGB;
    planes.planar = PLANARCONFIG_SEPARATE;
    planes.planes = {texture(64, 7, 1), texture(64, 7, 1), texture(64, 7, 1)};
    std::reverse(planes.planes[1].begin(), planes.planes[1].end());
    for (auto& v : planes.planes[2]) v = static_cast<std::uint8_t>(v * 3);
    return {
        {"one strip declaring half its bytes", grey_strips(64, 8, 8),
         [](Directory& d) { d.set_element(TIFFTAG_STRIPBYTECOUNTS, 0, 256); }},
        {"the last of four strips declaring a byte fewer than its rows", grey_strips(64, 8, 2),
         [](Directory& d) { d.set_element(TIFFTAG_STRIPBYTECOUNTS, 3, 127); }},
        {"the last strip of the green plane declaring half its bytes", planes,
         [](Directory& d) { d.set_element(TIFFTAG_STRIPBYTECOUNTS, 7, 32); }},
        {"a tile declaring a quarter of its bytes", tiled,
         [](Directory& d) { d.set_element(TIFFTAG_TILEBYTECOUNTS, 1, 256); }},
        {"strips listed once for four", grey_strips(64, 8, 2),
         [](Directory& d) {
             d.keep_first(TIFFTAG_STRIPOFFSETS);
             d.keep_first(TIFFTAG_STRIPBYTECOUNTS);
         }},
        {"four strips listed for an image of one", grey_strips(64, 8, 2),
         [](Directory& d) { d.set_long(TIFFTAG_ROWSPERSTRIP, 8); }},
        // Two rows a strip become four, with byte counts to match: the
        // first two strips then overlap, and the last two are left out.
        {"four strips listed for an image of two, overlapping", grey_strips(64, 8, 2),
         [](Directory& d) {
             d.set_long(TIFFTAG_ROWSPERSTRIP, 4);
             d.set_element(TIFFTAG_STRIPBYTECOUNTS, 0, 256);
             d.set_element(TIFFTAG_STRIPBYTECOUNTS, 1, 256);
         }},
        {"one strip at offset 0 of 0 bytes", grey_strips(64, 8, 8),
         [](Directory& d) {
             d.set_element(TIFFTAG_STRIPOFFSETS, 0, 0);
             d.set_element(TIFFTAG_STRIPBYTECOUNTS, 0, 0);
         }},
        {"a compressed strip of 0 bytes", lzw, [](Directory& d) { d.set_element(TIFFTAG_STRIPBYTECOUNTS, 1, 0); }},
        // libtiff refuses the value with an error and reads on in the
        // default order.
        {"a fill order that is neither of the two", grey_strips(64, 8, 2),
         [](Directory& d) {
             d.retag(TIFFTAG_SAMPLEFORMAT, TIFFTAG_FILLORDER);
             d.set_long(TIFFTAG_FILLORDER, 8);
         }},
        {"no strip byte counts", grey_strips(64, 8, 8),
         [](Directory& d) { d.retag(TIFFTAG_STRIPBYTECOUNTS, 65000); }},
        {"a strip running past the end of the file", grey_strips(64, 8, 2),
         [](Directory& d) { d.set_element(TIFFTAG_STRIPOFFSETS, 3, d.file_size() - 64); }},
        {"a million rows claimed by an image of eight", grey_strips(64, 8, 8),
         [](Directory& d) {
             d.set_long(TIFFTAG_IMAGELENGTH, 1000000);
             d.set_long(TIFFTAG_ROWSPERSTRIP, 1000000);
         }},
    };
}

// The RGB rows of an 8-bit grey image, or of one in three planes.
Bytes expected_rgb(const TiffFixture& f) {
    if (f.planes.size() == 1) return grey_to_rgb(f.planes[0]);
    Bytes out;
    for (std::size_t i = 0; i < f.planes[0].size(); ++i) {
        out.insert(out.end(), {f.planes[0][i], f.planes[1][i], f.planes[2][i]});
    }
    return out;
}

TEST(TiffDamage, SamplesComeOnlyFromTheBytesEachStripOrTileDeclares) {
    ScratchDir dir;
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir.file("whole.tif");
        testing::write_tiff(whole, c.tags);
        RgbImage intact;
        Status st = decode_image(whole, intact);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_TRUE(intact.rgb == expected_rgb(c.tags));

        Bytes b = testing::read_bytes(whole);
        Directory d(b);
        c.damage(d);
        const std::string path = dir.file("damaged.tif");
        testing::write_bytes(path, b);
        RgbImage image;
        st = decode_image(path, image);
        EXPECT_FALSE(st.ok()) << "decoded";
        if (st.ok()) continue;
        ASSERT_EQ(st.error().causes.size(), 1u);
        EXPECT_EQ(st.error().causes[0].rfind("invalid TIFF data: ", 0), 0u) << st.error().causes[0];
        EXPECT_FALSE(image.begun);
    }
}

// The size limit counts every buffer the decoder holds, not only the
// colours handed on: a palette or CMYK image of 2000 x 2000 with 200
// samples a pixel holds 800 MB of samples (its 8-bit RGB is 12 MB); a tile
// of 16384 x 16384 grey pixels beside a band of as many rows of an image
// 32768 wide holds 768 MiB; a bilevel row of 200 million pixels is 600 MB
// as the RGB row handed on. Each is a small file made to claim the size.
TEST(TiffDamage, TheSizeLimitCountsEveryBufferTheDecoderHolds) {
    ScratchDir dir;
    struct Case {
        std::string name;
        TiffFixture f;
        std::uint32_t width, height, tile;
        std::string cause;
    };
    const std::string kTooLarge = "needs more than the 536870912 bytes allowed for a decoded image";
    TiffFixture palette = grey_strips(1, 1, 1);
    palette.samples_per_pixel = 200;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.compression = COMPRESSION_ADOBE_DEFLATE;
    palette.planes = {Bytes(200, 1)};
    palette.colour_map.assign(3 * 256, 0);
    TiffFixture cmyk = palette;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.colour_map.clear();
    // CIELab through libtiff's reader: three samples a pixel, held as four
    // bytes of RGBA, 576 MB.
    TiffFixture lab = cmyk;
    lab.samples_per_pixel = 3;
    lab.photometric = PHOTOMETRIC_CIELAB;
    lab.planes = {Bytes(3, 1)};
    // A row of 200 million 1-bit pixels: 25 MB of samples, 600 MB of RGB.
    TiffFixture bits = grey_strips(8, 1, 1);
    bits.bits = 1;
    bits.compression = COMPRESSION_ADOBE_DEFLATE;
    bits.planes = {Bytes(1, 0x55)};
    TiffFixture tiles = grey_strips(32, 16, 0);
    tiles.tile = 16;
    tiles.compression = COMPRESSION_ADOBE_DEFLATE;
    const std::vector<Case> cases = {
        {"palette", palette, 2000, 2000, 0, "an image of 2000 x 2000 pixels " + kTooLarge},
        {"CMYK", cmyk, 2000, 2000, 0, "an image of 2000 x 2000 pixels " + kTooLarge},
        {"CIELab", lab, 12000, 12000, 0, "an image of 12000 x 12000 pixels " + kTooLarge},
        {"tiles", tiles, 32768, 16384, 16384, "invalid TIFF data: unusable tile size"},
        {"a wide row of bits", bits, 200000000, 1, 0, "an image of 200000000 x 1 pixels " + kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string small = dir.file("small.tif");
        testing::write_tiff(small, c.f);
        Bytes b = testing::read_bytes(small);
        Directory d(b);
        d.set_long(TIFFTAG_IMAGEWIDTH, c.width);
        d.set_long(TIFFTAG_IMAGELENGTH, c.height);
        if (c.tile != 0) {
            d.set_long(TIFFTAG_TILEWIDTH, c.tile);
            d.set_long(TIFFTAG_TILELENGTH, c.tile);
        }
        const std::string path = dir.file("large.tif");
        testing::write_bytes(path, b);
        RgbImage image;
        Status st = decode_within_little_memory(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause);
    }
}

// A zlib stream of `bytes` zeros, made a megabyte at a time.
Bytes deflated_zeros(std::uint64_t bytes) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) std::abort();
    const Bytes zeros(1u << 20, 0);
    Bytes out;
    Bytes buffer(1u << 16);
    for (std::uint64_t left = bytes;;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, zeros.size());
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int ret = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            ret = deflate(&z, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

// libtiff's RGBA reader holds its band of RGBA pixels, the strip's decoded
// samples and its stored bytes at once: an 11000 x 11000 CIELab image of
// 360 KB, all in one Deflate strip, would take 850 MB (each alone is under
// the limit).
TEST(TiffDamage, TheSizeLimitCountsWhatLibtiffsReaderHoldsAtOnce) {
    ScratchDir dir;
    TiffFixture f;
    f.width = 11000;
    f.height = 11000;
    f.samples_per_pixel = 3;
    f.photometric = PHOTOMETRIC_CIELAB;
    f.compression = COMPRESSION_ADOBE_DEFLATE;
    f.rows_per_strip = f.height;
    const std::string path = dir.file("lab.tif");
    testing::write_raw_tiff(path, f, {deflated_zeros(std::uint64_t{f.width} * f.height * 3)});
    RgbImage image;
    const Status st = decode_within_little_memory(path, image);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().joined(), "failed to decode image: " + path +
                                       ": an image of 11000 x 11000 pixels needs more than the 536870912 bytes "
                                       "allowed for a decoded image");
}

// A 16 x 16 image whose directory carries 256 unknown tags that all name
// the same megabyte of the file: libtiff reads each whole when it reads the
// directory, 256 MB for a 1 MB file, unless the decoder refuses it what the
// image does not need. Damage to tags that only describe the image (an
// unknown tag out of order, a description without its terminating zero, a
// page number of three values for two, a resolution unit libtiff refuses)
// leaves the samples as they are: the image decodes as without them.
TEST(TiffDamage, DescriptiveTagsCostLittleAndChangeNothing) {
    ScratchDir dir;
    const TiffFixture f = grey_strips(16, 16, 16);
    const std::string plain = dir.file("plain.tif");
    testing::write_tiff(plain, f);
    Bytes b = testing::read_bytes(plain);
    // A new directory after a megabyte of filler: an unknown tag, the
    // entries of the plain one, the damaged descriptive ones and the
    // unknown tags; the values that do not fit an entry follow it.
    std::uint32_t old_ifd = 0;
    std::memcpy(&old_ifd, b.data() + 4, 4);
    const std::uint32_t kept = b[old_ifd] | (b[old_ifd + 1] << 8);
    const Bytes kept_entries(b.begin() + old_ifd + 2, b.begin() + old_ifd + 2 + 12 * kept);
    const auto blob = static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + (1u << 20), 0x55);
    const auto ifd = static_cast<std::uint32_t>(b.size());
    const std::uint32_t tags = 256;
    const std::uint32_t entries = 1 + kept + 3 + tags;
    const std::uint32_t values = ifd + 2 + 12 * entries + 4;
    auto put16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        put32(value);
    };
    put16(entries);
    entry(65000, 3, 1, 9);
    b.insert(b.end(), kept_entries.begin(), kept_entries.end());
    entry(TIFFTAG_IMAGEDESCRIPTION, 2, 8, values);
    entry(TIFFTAG_PAGENUMBER, 3, 3, values + 8);
    entry(TIFFTAG_RESOLUTIONUNIT, 3, 1, 9);
    for (std::uint32_t t = 0; t < tags; ++t) entry(40000 + t, 7, 1u << 20, blob);
    put32(0);
    for (const char c : std::string("negative")) b.push_back(static_cast<std::uint8_t>(c));
    for (const std::uint32_t v : {1u, 2u, 3u}) put16(v);
    std::memcpy(b.data() + 4, &ifd, 4);
    const std::string path = dir.file("tags.tif");
    testing::write_bytes(path, b);

    RgbImage image;
    Status st = decode_within_little_memory(path, image);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    EXPECT_TRUE(image.rgb == grey_to_rgb(f.planes[0]));
}

// A palette image's colour map must hold an entry for every index its bit
// depth allows: one of 16 entries for 8-bit indices is dropped by libtiff,
// which then reads the indices as grey levels.
TEST(TiffDamage, APaletteShorterThanItsIndicesFails) {
    ScratchDir dir;
    TiffFixture f = grey_strips(4, 4, 4);
    f.photometric = PHOTOMETRIC_PALETTE;
    f.colour_map.assign(3 * 256, 0);
    for (std::size_t i = 0; i < f.colour_map.size(); ++i) f.colour_map[i] = static_cast<std::uint16_t>(257 * (i % 7));
    f.planes = {Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    const std::string whole = dir.file("palette.tif");
    testing::write_tiff(whole, f);
    RgbImage intact;
    ASSERT_TRUE(decode_image(whole, intact).ok());

    Bytes b = testing::read_bytes(whole);
    Directory d(b);
    d.set_count(TIFFTAG_COLORMAP, 3 * 16);
    const std::string path = dir.file("short-palette.tif");
    testing::write_bytes(path, b);
    RgbImage image;
    Status st = decode_image(path, image);
    ASSERT_FALSE(st.ok()) << "decoded";
    EXPECT_EQ(st.error().joined(),
              "failed to decode image: " + path + ": invalid TIFF data: Incorrect count for \"ColorMap\"; tag ignored");
}

// A 32 x 32 picture in four strips of eight rows, or four tiles of 16 x 16,
// through each codec of the library: 8-bit grey (RGB for WebP, which takes
// no grey; 1-bit for the fax codecs), Deflate also with its predictors on
// 8 and 16-bit integers and on floats.
struct CodecCase {
    std::string name;
    std::uint16_t compression;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t format = SAMPLEFORMAT_UINT;
};

void write_codec_tiff(const std::string& path, const CodecCase& c, bool tiled) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) std::abort();
    const std::uint32_t side = 32;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 c.bits == 1 ? PHOTOMETRIC_MINISWHITE : c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    if (c.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    }
    const std::size_t row_bytes = (std::size_t(side) * c.samples * c.bits + 7) / 8;
    const Bytes px = texture(static_cast<std::uint32_t>(row_bytes), side, 1);
    if (tiled) {
        const std::size_t tile_row = (16u * c.samples * c.bits + 7) / 8;
        for (std::uint32_t y0 = 0; y0 < side; y0 += 16) {
            for (std::uint32_t x0 = 0; x0 < side; x0 += 16) {
                Bytes tile;
                for (std::uint32_t r = 0; r < 16; ++r) {
                    const auto at = px.begin() + static_cast<std::ptrdiff_t>((y0 + r) * row_bytes + x0 / 16 * tile_row);
                    tile.insert(tile.end(), at, at + static_cast<std::ptrdiff_t>(tile_row));
                }
                TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), tile.data(),
                                     static_cast<tmsize_t>(tile.size()));
            }
        }
    } else {
        for (std::uint32_t s = 0; s < 4; ++s) {
            TIFFWriteEncodedStrip(tif, s, const_cast<std::uint8_t*>(px.data() + s * 8 * row_bytes),
                                  static_cast<tmsize_t>(8 * row_bytes));
        }
    }
    TIFFClose(tif);
}

// Where a chunk of `bytes` stored bytes is cut: every position of a small
// one; of a large one, the first and last bytes and evenly between.
std::vector<std::uint32_t> cut_positions(std::uint32_t bytes) {
    std::vector<std::uint32_t> cuts;
    for (std::uint32_t n = 1; n < bytes; ++n) {
        if (bytes <= 64 || n <= 8 || n + 24 >= bytes || n % (bytes / 16) == 0) cuts.push_back(n);
    }
    return cuts;
}

// Every strip and tile of every codec cut at many positions, its byte
// count made to match: each cut file either fails or decodes to the whole
// file's pixels, never to rows the data does not hold. (libtiff has
// libdeflate decode a whole Deflate strip and takes a stream that ends
// early for one that fills its strip.)
TEST(TiffDamage, EveryCodecsStripsAndTilesCutShortFailOrDecodeWhole) {
    ScratchDir dir;
    testing::ScopedDecoderPoison poison(testing::kPoison);
    const std::vector<CodecCase> codecs = {
        {"Deflate", COMPRESSION_ADOBE_DEFLATE},
        {"Deflate, predictor", COMPRESSION_ADOBE_DEFLATE, 1, 8, PREDICTOR_HORIZONTAL},
        {"Deflate, 16-bit RGB, predictor", COMPRESSION_ADOBE_DEFLATE, 3, 16, PREDICTOR_HORIZONTAL},
        {"Deflate, float predictor", COMPRESSION_ADOBE_DEFLATE, 1, 32, PREDICTOR_FLOATINGPOINT, SAMPLEFORMAT_IEEEFP},
        {"ZSTD", COMPRESSION_ZSTD},
        {"LZMA", COMPRESSION_LZMA},
        {"WebP", COMPRESSION_WEBP, 3},
        {"LERC", COMPRESSION_LERC},
        {"JPEG", COMPRESSION_JPEG},
        {"PackBits", COMPRESSION_PACKBITS},
        {"G3", COMPRESSION_CCITTFAX3, 1, 1},
        {"G4", COMPRESSION_CCITTFAX4, 1, 1},
        {"LZW", COMPRESSION_LZW},
    };
    for (const CodecCase& c : codecs) {
        ASSERT_TRUE(TIFFIsCODECConfigured(c.compression)) << c.name;
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE(c.name + (tiled ? " tiles" : " strips"));
            const std::string whole = dir.file("whole.tif");
            write_codec_tiff(whole, c, tiled);
            RgbImage intact;
            Status st = decode_image(whole, intact);
            ASSERT_TRUE(st.ok()) << st.error().joined();
            const Bytes b = testing::read_bytes(whole);
            const std::uint16_t counts_tag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
            int failed = 0;
            for (std::uint32_t chunk = 0; chunk < 4; ++chunk) {
                Bytes probe = b;
                const std::uint32_t bytes = Directory(probe).element(counts_tag, chunk);
                for (const std::uint32_t cut : cut_positions(bytes)) {
                    Bytes damaged = b;
                    Directory(damaged).set_element(counts_tag, chunk, cut);
                    const std::string path = dir.file("cut.tif");
                    testing::write_bytes(path, damaged);
                    RgbImage image;
                    if (!decode_image(path, image).ok()) {
                        ++failed;
                        continue;
                    }
                    EXPECT_TRUE(image.rgb == intact.rgb) << "chunk " << chunk << " cut to " << cut << " of " << bytes;
                }
            }
            EXPECT_GT(failed, 0);
        }
    }
}

}  // namespace
}  // namespace kestrine
