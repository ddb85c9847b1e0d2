// Writes the seed corpus of every fuzz target under the directory given as
// the only argument, one sub-directory per target: tiny images of the
// layouts each decoder handles (written with the same libraries), manifests
// in both record forms, follow-mode streams and a few detection inputs.
// Seeds are small on purpose: libFuzzer mutates short inputs much faster.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_writer.hpp"

// jpeglib.h needs <cstdio> before it.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace fs = std::filesystem;

namespace {

constexpr unsigned kSide = 8;

fs::path g_root;

fs::path seed_path(const std::string& target, const std::string& name) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    return dir / name;
}

void save(const std::string& target, const std::string& name, const std::string& bytes) {
    std::ofstream(seed_path(target, name), std::ios::binary) << bytes;
}

// A small test card: a dark border around a lighter, shaded square, so the
// seeds carry some structure rather than one flat colour.
std::uint8_t card(unsigned x, unsigned y, unsigned channel) {
    const bool inside = x >= 2 && y >= 2 && x + 2 < kSide && y + 2 < kSide;
    return static_cast<std::uint8_t>(inside ? 160 + 20 * channel + 4 * x + y : 20 + 5 * channel);
}

// Packed rows of `channels` samples of `bits` bits per pixel; samples of
// fewer than 8 bits take the card's top bits, 16-bit ones repeat the byte.
std::vector<std::uint8_t> card_row(unsigned y, unsigned channels, unsigned bits) {
    std::vector<std::uint8_t> row((kSide * channels * bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (unsigned x = 0; x < kSide; ++x) {
        for (unsigned c = 0; c < channels; ++c) {
            const std::uint8_t v = card(x, y, c);
            if (bits == 16) {
                row[bit / 8] = v;
                row[bit / 8 + 1] = v;
            } else if (bits == 8) {
                row[bit / 8] = v;
            } else {
                const unsigned sample = v >> (8 - bits);
                row[bit / 8] |= static_cast<std::uint8_t>(sample << (8 - bits - bit % 8));
            }
            bit += bits;
        }
    }
    return row;
}

// ---- PNG ----

// `entries` of the four palette colours are written, so that a palette
// shorter than the indices is one seed; `text` adds compressed text chunks,
// which the decoder skips.
void png_seed(const std::string& name, int color_type, int bits, bool interlaced, int entries = 4,
              bool text = false) {
    std::FILE* f = std::fopen(seed_path("fuzz_decode_png", name).c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, f);
    png_set_IHDR(png, info, kSide, kSide, bits, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    unsigned channels = 1;
    if (color_type == PNG_COLOR_TYPE_RGB) channels = 3;
    if (color_type == PNG_COLOR_TYPE_RGBA) channels = 4;
    if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[4] = {{10, 20, 30}, {200, 100, 50}, {255, 255, 255}, {0, 0, 0}};
        png_set_PLTE(png, info, palette, entries);
        png_byte alpha[2] = {0, 128};
        png_set_tRNS(png, info, alpha, 2, nullptr);
        png_set_check_for_invalid_index(png, 0);
    }
    if (text) {
        char key[] = "Comment";
        char value[] = "a caption that compresses: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        png_text chunks[2] = {};
        chunks[0].compression = PNG_TEXT_COMPRESSION_zTXt;
        chunks[1].compression = PNG_ITXT_COMPRESSION_zTXt;
        for (png_text& t : chunks) {
            t.key = key;
            t.text = value;
        }
        png_set_text(png, info, chunks, 2);
    }
    png_write_info(png, info);
    std::vector<std::vector<std::uint8_t>> rows;
    for (unsigned y = 0; y < kSide; ++y) {
        rows.push_back(card_row(y, channels, bits));
        // Palette indices stay within the four colours.
        if (color_type == PNG_COLOR_TYPE_PALETTE) {
            for (std::uint8_t& b : rows.back()) b = bits == 8 ? b & 3 : 0x1B;
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void png_seeds() {
    png_seed("grey8.png", PNG_COLOR_TYPE_GRAY, 8, false);
    png_seed("grey1.png", PNG_COLOR_TYPE_GRAY, 1, false);
    png_seed("grey16-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false);
    png_seed("rgb8.png", PNG_COLOR_TYPE_RGB, 8, false);
    png_seed("rgb8-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true);
    png_seed("rgba16.png", PNG_COLOR_TYPE_RGBA, 16, false);
    png_seed("palette8-trns.png", PNG_COLOR_TYPE_PALETTE, 8, false);
    png_seed("palette2-interlaced.png", PNG_COLOR_TYPE_PALETTE, 2, true);
    png_seed("palette8-short.png", PNG_COLOR_TYPE_PALETTE, 8, false, 3);
    png_seed("grey8-text.png", PNG_COLOR_TYPE_GRAY, 8, false, 4, true);
}

// ---- JPEG ----

// `scans`, when given, is the scan script; `black_rows` black rows follow
// the card's.
void jpeg_seed(const std::string& name, J_COLOR_SPACE space, int components, bool progressive,
               unsigned restart_rows, bool arithmetic = false, const std::vector<jpeg_scan_info>& scans = {},
               unsigned black_rows = 0) {
    std::FILE* f = std::fopen(seed_path("fuzz_decode_jpeg", name).c_str(), "wb");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    // Two blocks each way, so that subsampling and restarts have room.
    cinfo.image_width = 2 * kSide;
    cinfo.image_height = 2 * kSide + black_rows;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    if (!scans.empty()) {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    cinfo.restart_in_rows = static_cast<int>(restart_rows);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(2 * kSide * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline % kSide;
        const bool black = cinfo.next_scanline >= 2 * kSide;
        for (unsigned x = 0; x < 2 * kSide; ++x) {
            for (int c = 0; c < components; ++c) row[x * components + c] = black ? 0 : card(x % kSide, y, c);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

void jpeg_seeds() {
    jpeg_seed("rgb.jpg", JCS_RGB, 3, false, 0);
    jpeg_seed("rgb-progressive.jpg", JCS_RGB, 3, true, 0);
    jpeg_seed("rgb-restarts.jpg", JCS_RGB, 3, false, 1);
    jpeg_seed("grey.jpg", JCS_GRAYSCALE, 1, false, 0);
    jpeg_seed("cmyk.jpg", JCS_CMYK, 4, false, 0);
    jpeg_seed("rgb-arithmetic.jpg", JCS_RGB, 3, false, 0, true);
    jpeg_seed("rgb-arithmetic-progressive.jpg", JCS_RGB, 3, true, 0, true);
    // Whole files that leave data out by design: a scan script that never
    // sends the lowest bit nor coefficients past the ninth, and flat last
    // rows that an arithmetic encoder codes in the zero bytes it drops.
    const std::vector<jpeg_scan_info> short_script = {
        {3, {0, 1, 2, 0}, 0, 0, 0, 1}, {1, {0, 0, 0, 0}, 1, 9, 0, 1}, {1, {1, 0, 0, 0}, 1, 5, 0, 0},
        {1, {2, 0, 0, 0}, 1, 5, 0, 0}};
    jpeg_seed("rgb-progressive-short-script.jpg", JCS_RGB, 3, true, 0, false, short_script);
    jpeg_seed("rgb-arithmetic-black-bottom.jpg", JCS_RGB, 3, false, 0, true, {}, 32);
    // A long scan script that is still whole: every component's AC
    // coefficients in six bands, each sent in two successive-approximation
    // scans, 38 scans in all. Each component's blocks are passed over 14
    // times, near what a decoder may allow a frame.
    std::vector<jpeg_scan_info> long_script = {{3, {0, 1, 2, 0}, 0, 0, 0, 1}};
    const int bands[][2] = {{1, 2}, {3, 5}, {6, 9}, {10, 14}, {15, 27}, {28, 63}};
    for (int c = 0; c < 3; ++c) {
        for (const auto& band : bands) {
            long_script.push_back({1, {c, 0, 0, 0}, band[0], band[1], 0, 1});
            long_script.push_back({1, {c, 0, 0, 0}, band[0], band[1], 1, 0});
        }
    }
    long_script.push_back({3, {0, 1, 2, 0}, 0, 0, 1, 0});
    jpeg_seed("rgb-progressive-long-script.jpg", JCS_RGB, 3, true, 0, false, long_script);
    jpeg_seed("rgb-arithmetic-progressive-long-script.jpg", JCS_RGB, 3, true, 0, true, long_script);
}

// ---- TIFF ----

struct TiffSeed {
    const char* name;
    std::uint16_t photometric;
    std::uint16_t samples;
    std::uint16_t bits;
    std::uint16_t sample_format;
    std::uint16_t planar;
    std::uint16_t compression;
    bool tiled;
    // A descriptive tag: its damage is allowed, that of the layout's tags is not.
    const char* description = nullptr;
    // The image's size and rows per strip when not the defaults below.
    unsigned width = 0;
    unsigned height = 0;
    unsigned rows_per_strip = 0;
};

void tiff_seed(const TiffSeed& s) {
    TIFF* tif = TIFFOpen(seed_path("fuzz_decode_tiff", s.name).c_str(), "w");
    if (tif == nullptr) std::abort();
    // Tiles must be multiples of 16 pixels.
    constexpr unsigned kTile = 16;
    const unsigned side = s.tiled ? kTile : kSide;
    const unsigned width = s.width != 0 ? s.width : side;
    const unsigned height = s.height != 0 ? s.height : side;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sample_format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    // The codec takes RGB rows and writes them as YCbCr, as tools do.
    if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (s.description != nullptr) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, s.description);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> r(1u << s.bits), g(r.size()), b(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            r[i] = static_cast<std::uint16_t>(i * 4000);
            g[i] = static_cast<std::uint16_t>(65535 - i * 3000);
            b[i] = static_cast<std::uint16_t>(i * 1000);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (s.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    } else if (s.rows_per_strip != 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    } else {
        // JPEG strips hold whole rows of 8 x 8 blocks.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.compression == COMPRESSION_JPEG ? 8 : 3);
    }
    const unsigned planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
    const unsigned per_plane = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.samples;
    for (unsigned p = 0; p < planes; ++p) {
        std::vector<std::uint8_t> image;
        for (unsigned y = 0; y < height; ++y) {
            std::vector<std::uint8_t> row((width * per_plane * s.bits + 7) / 8, 0);
            for (unsigned x = 0; x < width * per_plane; ++x) {
                const std::uint8_t v = card(x % kSide, y % kSide, p);
                if (s.sample_format == SAMPLEFORMAT_IEEEFP && s.bits == 16) {
                    // v / 255 as a half: exponent and ten bits of fraction.
                    std::uint16_t h = 0;
                    if (v != 0) {
                        int e = 0;
                        const float m = std::frexp(static_cast<float>(v) / 255.0f, &e);
                        h = static_cast<std::uint16_t>((e + 14) << 10 | (static_cast<int>(m * 2048.0f) & 0x3FF));
                    }
                    std::memcpy(&row[2 * x], &h, 2);
                } else if (s.sample_format == SAMPLEFORMAT_IEEEFP) {
                    const float f = static_cast<float>(v) / 255.0f * 1.2f - 0.1f;
                    std::memcpy(&row[4 * x], &f, 4);
                } else if (s.bits == 16) {
                    const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
                    std::memcpy(&row[2 * x], &w, 2);
                } else if (s.bits == 8) {
                    row[x] = v;
                } else {
                    const unsigned bit = x * s.bits;
                    row[bit / 8] |=
                        static_cast<std::uint8_t>((v >> (8 - s.bits)) << (8 - s.bits - bit % 8));
                }
            }
            image.insert(image.end(), row.begin(), row.end());
        }
        const std::size_t row_bytes = image.size() / height;
        if (s.tiled) {
            // Each tile from the image's rows, padded with zeros past its
            // right and bottom edges.
            const std::size_t tile_row_bytes = (kTile * per_plane * s.bits + 7) / 8;
            for (unsigned ty = 0; ty < height; ty += kTile) {
                for (unsigned tx = 0; tx < width; tx += kTile) {
                    std::vector<std::uint8_t> tile(tile_row_bytes * kTile, 0);
                    const std::size_t from = tx * per_plane * s.bits / 8;
                    const std::size_t bytes = std::min(tile_row_bytes, row_bytes - from);
                    for (unsigned r = 0; r < kTile && ty + r < height; ++r) {
                        std::memcpy(&tile[r * tile_row_bytes], &image[(ty + r) * row_bytes + from], bytes);
                    }
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p));
                }
            }
        } else {
            for (unsigned y = 0; y < height; ++y) {
                TIFFWriteScanline(tif, image.data() + y * row_bytes, y,
                                  static_cast<std::uint16_t>(p));
            }
        }
    }
    TIFFClose(tif);
}

void tiff_seeds() {
    const TiffSeed seeds[] = {
        {"rgb8.tif", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false},
        {"rgb8-lzw.tif", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_LZW, false},
        {"rgb8-planes.tif", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE,
         COMPRESSION_NONE, false},
        {"rgb16-tiled.tif", PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, true},
        {"grey1-white.tif", PHOTOMETRIC_MINISWHITE, 1, 1, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false},
        {"grey4.tif", PHOTOMETRIC_MINISBLACK, 1, 4, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false},
        {"grey-float.tif", PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false},
        {"palette4.tif", PHOTOMETRIC_PALETTE, 1, 4, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false},
        {"cmyk8.tif", PHOTOMETRIC_SEPARATED, 4, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false},
        {"cmyk8-tiled.tif", PHOTOMETRIC_SEPARATED, 4, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, true, "a test card, scanned"},
        {"grey8-described.tif", PHOTOMETRIC_MINISBLACK, 1, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false, "a test card, scanned"},
        {"cmyk16-planes.tif", PHOTOMETRIC_SEPARATED, 4, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE,
         COMPRESSION_NONE, false},
        {"cmyk16-planes-tiled.tif", PHOTOMETRIC_SEPARATED, 4, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE,
         COMPRESSION_NONE, true},
        {"grey-half.tif", PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG,
         COMPRESSION_NONE, false},
    };
    for (const TiffSeed& s : seeds) tiff_seed(s);
    // Every codec of the library, in strips and in tiles: the fax codecs on
    // bilevel images, WebP (which takes no grey) and JPEG on RGB, the
    // others on grey.
    struct Codec {
        const char* name;
        std::uint16_t compression;
    };
    const Codec codecs[] = {
        {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"zstd", COMPRESSION_ZSTD}, {"lzma", COMPRESSION_LZMA},
        {"webp", COMPRESSION_WEBP},   {"lerc", COMPRESSION_LERC},  {"jpeg", COMPRESSION_JPEG},
        {"packbits", COMPRESSION_PACKBITS}, {"g3", COMPRESSION_CCITTFAX3}, {"g4", COMPRESSION_CCITTFAX4},
        {"lzw", COMPRESSION_LZW},
    };
    static std::vector<std::string> names;  // the seeds keep pointers to them
    for (const Codec& c : codecs) {
        if (!TIFFIsCODECConfigured(c.compression)) continue;
        const bool fax = c.compression == COMPRESSION_CCITTFAX3 || c.compression == COMPRESSION_CCITTFAX4;
        const bool colour = c.compression == COMPRESSION_WEBP || c.compression == COMPRESSION_JPEG;
        for (const bool tiled : {false, true}) {
            names.push_back(std::string("codec-") + c.name + (tiled ? "-tiled" : "") + ".tif");
            tiff_seed({names.back().c_str(), fax ? std::uint16_t(PHOTOMETRIC_MINISWHITE)
                                                 : colour ? std::uint16_t(PHOTOMETRIC_RGB)
                                                          : std::uint16_t(PHOTOMETRIC_MINISBLACK),
                       std::uint16_t(colour ? 3 : 1), std::uint16_t(fax ? 1 : 8), SAMPLEFORMAT_UINT,
                       PLANARCONFIG_CONTIG, c.compression, tiled});
        }
    }
    // JPEG in several strips (the last one shorter) and in several tiles,
    // as YCbCr, the way tools write it.
    if (TIFFIsCODECConfigured(COMPRESSION_JPEG)) {
        tiff_seed({"jpeg-ycbcr-strips.tif", PHOTOMETRIC_YCBCR, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
                   COMPRESSION_JPEG, false, nullptr, 16, 40, 16});
        tiff_seed({"jpeg-ycbcr-tiles.tif", PHOTOMETRIC_YCBCR, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
                   COMPRESSION_JPEG, true, nullptr, 32, 32});
    }
}

// ---- BMP ----

// A BMP of the card with `bits` per pixel (1, 4, 8 with a palette; 24; 32
// with bit masks), stored bottom up or, with a negative height, top down.
std::string bmp_of(unsigned bits, bool top_down) {
    const unsigned palette_size = bits <= 8 ? (1u << bits) : 0;
    const unsigned row_bytes = (kSide * bits + 31) / 32 * 4;
    const unsigned header = 14 + 40 + (bits == 32 ? 12 : 0) + 4 * palette_size;
    std::string out;
    const auto u16 = [&](std::uint32_t v) { kestrine::fuzz::append_le(out, v, 2); };
    const auto u32 = [&](std::uint32_t v) { kestrine::fuzz::append_le(out, v, 4); };
    out += "BM";
    u32(header + row_bytes * kSide);
    u32(0);
    u32(header);
    u32(40);
    u32(kSide);
    u32(top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(kSide)) : kSide);
    u16(1);
    u16(bits);
    u32(bits == 32 ? 3 : 0);
    u32(row_bytes * kSide);
    u32(2835);
    u32(2835);
    u32(palette_size);
    u32(0);
    if (bits == 32) {
        u32(0x00FF0000);
        u32(0x0000FF00);
        u32(0x000000FF);
    }
    for (unsigned i = 0; i < palette_size; ++i) {
        const std::uint8_t v = static_cast<std::uint8_t>(i * 255 / (palette_size - 1));
        out += static_cast<char>(v);
        out += static_cast<char>(255 - v);
        out += static_cast<char>(v / 2);
        out += '\0';
    }
    for (unsigned r = 0; r < kSide; ++r) {
        const unsigned y = top_down ? r : kSide - 1 - r;
        std::string row(row_bytes, '\0');
        for (unsigned x = 0; x < kSide; ++x) {
            const std::uint8_t v = card(x, y, 0);
            if (bits >= 24) {
                for (unsigned c = 0; c < bits / 8; ++c)
                    row[x * (bits / 8) + c] = static_cast<char>(card(x, y, c));
            } else {
                const unsigned bit = x * bits;
                row[bit / 8] =
                    static_cast<char>(row[bit / 8] | ((v >> (8 - bits)) << (8 - bits - bit % 8)));
            }
        }
        out += row;
    }
    return out;
}

// The same image with the OS/2 header: 12 bytes, 16-bit sizes, palette
// entries of 3 bytes. Takes a bottom-up file of bmp_of without bit masks.
std::string os2_of(const std::string& windows) {
    const auto field = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(windows[at]) |
                                          (static_cast<std::uint8_t>(windows[at + 1]) << 8));
    };
    const std::size_t data_offset = field(10);
    std::string palette;
    for (std::size_t at = 14 + 40; at + 4 <= data_offset; at += 4) palette += windows.substr(at, 3);
    const std::size_t pixels = windows.size() - data_offset;
    std::string out;
    const auto u16 = [&](std::uint32_t v) { kestrine::fuzz::append_le(out, v, 2); };
    const auto u32 = [&](std::uint32_t v) { kestrine::fuzz::append_le(out, v, 4); };
    out += "BM";
    u32(static_cast<std::uint32_t>(14 + 12 + palette.size() + pixels));
    u32(0);
    u32(static_cast<std::uint32_t>(14 + 12 + palette.size()));
    u32(12);
    u16(field(18));
    u16(field(22));
    u16(1);
    u16(field(28));
    return out + palette + windows.substr(data_offset);
}

// The header fields of a bmp_of file.
std::uint32_t bmp_field(const std::string& bmp, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bmp[at + i]);
    return v;
}

void set_field(std::string& bmp, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The bottom-up palette file of bmp_of (4 or 8 bits) as run-length data:
// runs of equal pixels as encoded runs, the others as absolute blocks
// (padded to an even byte count), every row closed by an end of line, then
// the end of bitmap. The third stored row starts with a delta that moves
// nowhere (the only kind that leaves no pixel out), so every code of the
// stream is there.
std::string bmp_rle_of(unsigned bits) {
    const std::string plain = bmp_of(bits, false);
    const std::uint32_t data_offset = bmp_field(plain, 10, 4);
    const unsigned row_bytes = (kSide * bits + 31) / 32 * 4;
    std::string stream;
    for (unsigned r = 0; r < kSide; ++r) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(plain.data() + data_offset + r * row_bytes);
        const auto index = [&](unsigned x) -> unsigned {
            return bits == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
        };
        const auto both = [&](unsigned i) { return static_cast<char>(bits == 8 ? i : (i << 4) | i); };
        const unsigned end = kSide;
        unsigned x = 0;
        if (r == 2) stream += std::string{'\0', '\2', '\0', '\0'};
        while (x < end) {
            unsigned run = 1;
            while (x + run < end && index(x + run) == index(x)) ++run;
            unsigned single = 1;  // pixels up to the next pair of equal ones
            while (x + single < end && (x + single + 1 >= end || index(x + single + 1) != index(x + single))) ++single;
            if (run >= 2 || single < 3) {
                stream += static_cast<char>(run);
                stream += both(index(x));
                x += run;
                continue;
            }
            stream += '\0';
            stream += static_cast<char>(single);
            std::string block;
            for (unsigned i = 0; i < single; ++i) {
                if (bits == 8) {
                    block += static_cast<char>(index(x + i));
                } else if (i % 2 == 0) {
                    block += static_cast<char>(index(x + i) << 4);
                } else {
                    block.back() = static_cast<char>(block.back() | index(x + i));
                }
            }
            if (block.size() % 2 != 0) block += '\0';
            stream += block;
            x += single;
        }
        stream += std::string{'\0', '\0'};
    }
    stream += std::string{'\0', '\1'};
    std::string out = plain.substr(0, data_offset) + stream;
    set_field(out, 2, static_cast<std::uint32_t>(out.size()), 4);
    set_field(out, 30, bits == 8 ? 1 : 2, 4);
    set_field(out, 34, static_cast<std::uint32_t>(stream.size()), 4);
    return out;
}

// The 32-bit file of bmp_of with its masks inside a 56-byte header, in the
// order blue, green, red.
std::string bmp_v3_of() {
    const std::string plain = bmp_of(32, false);
    std::string out = plain.substr(0, 14 + 40);
    out += plain.substr(14 + 40 + 12);
    out.insert(14 + 40, std::string(16, '\0'));
    set_field(out, 14, 56, 4);
    set_field(out, 54, 0x000000FF, 4);
    set_field(out, 58, 0x0000FF00, 4);
    set_field(out, 62, 0x00FF0000, 4);
    set_field(out, 10, 14 + 56, 4);
    set_field(out, 2, static_cast<std::uint32_t>(out.size()), 4);
    return out;
}

// The 32-bit file of bmp_of with 10 bits a colour, each the card's value
// and its top two bits.
std::string bmp_101010_of() {
    std::string out = bmp_of(32, false);
    set_field(out, 54, 0x3FF00000, 4);
    set_field(out, 58, 0x000FFC00, 4);
    set_field(out, 62, 0x000003FF, 4);
    for (std::size_t at = bmp_field(out, 10, 4); at + 4 <= out.size(); at += 4) {
        const auto c = [&](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(out[at + i])); };
        const auto ten = [](std::uint32_t v) { return (v << 2) | (v >> 6); };
        set_field(out, at, (ten(c(2)) << 20) | (ten(c(1)) << 10) | ten(c(0)), 4);
    }
    return out;
}

// The 8-bit file of bmp_of with the OS/2 2.x header: the Windows fields,
// then 24 more bytes.
std::string bmp_os2v2_of(unsigned bits, bool run_lengths) {
    const std::string windows = run_lengths ? bmp_rle_of(bits) : bmp_of(bits, false);
    std::string out = windows.substr(0, 14 + 40) + std::string(24, '\0') + windows.substr(14 + 40);
    set_field(out, 14, 64, 4);
    set_field(out, 10, bmp_field(windows, 10, 4) + 24, 4);
    set_field(out, 2, static_cast<std::uint32_t>(out.size()), 4);
    return out;
}

// The 8-bit file of bmp_of with 40 bytes between its full palette and the
// pixels; its colour count says 0, the full palette.
std::string bmp_gap_of() {
    const std::string plain = bmp_of(8, false);
    const std::uint32_t data_offset = bmp_field(plain, 10, 4);
    std::string out = plain.substr(0, data_offset) + std::string(40, '\x5A') + plain.substr(data_offset);
    set_field(out, 46, 0, 4);
    set_field(out, 10, data_offset + 40, 4);
    set_field(out, 2, static_cast<std::uint32_t>(out.size()), 4);
    return out;
}

void bmp_seeds() {
    save("fuzz_decode_bmp", "rle8.bmp", bmp_rle_of(8));
    save("fuzz_decode_bmp", "rle4.bmp", bmp_rle_of(4));
    save("fuzz_decode_bmp", "v3-masks32.bmp", bmp_v3_of());
    save("fuzz_decode_bmp", "masks-10-10-10.bmp", bmp_101010_of());
    save("fuzz_decode_bmp", "os2v2-palette8.bmp", bmp_os2v2_of(8, false));
    save("fuzz_decode_bmp", "os2v2-rle8.bmp", bmp_os2v2_of(8, true));
    save("fuzz_decode_bmp", "palette8-gap.bmp", bmp_gap_of());
    save("fuzz_decode_bmp", "os2-palette8.bmp", os2_of(bmp_of(8, false)));
    save("fuzz_decode_bmp", "os2-rgb24.bmp", os2_of(bmp_of(24, false)));
    save("fuzz_decode_bmp", "rgb24.bmp", bmp_of(24, false));
    save("fuzz_decode_bmp", "rgb24-top-down.bmp", bmp_of(24, true));
    save("fuzz_decode_bmp", "bitfields32.bmp", bmp_of(32, false));
    save("fuzz_decode_bmp", "palette8.bmp", bmp_of(8, false));
    save("fuzz_decode_bmp", "palette4.bmp", bmp_of(4, true));
    save("fuzz_decode_bmp", "palette1.bmp", bmp_of(1, false));
}

// ---- manifests and streams ----

constexpr const char* kSettings =
    R"({"format":"35mm","target":"inside_image","insetPercent":0.5,"insetMode":"auto",)"
    R"("insetPixels":2,"maskSafety":"minimal","aspectLock":true,"minConfidence":0.55,)"
    R"("maxRotationDegrees":3,"debugPath":null,"saveCandidates":true,"stabilizeRoll":false,)"
    R"("progressPath":null})";

void manifest_seeds() {
    const std::string settings = kSettings;
    save("fuzz_manifest", "full.json",
         R"({"version":1,"settings":)" + settings +
             R"(,"photos":[{"id":"f01","path":"a/f01.png"},{"id":"f\u00e9","path":"b\\c.jpg"}]})");
    save("fuzz_manifest", "minimal.json",
         R"({"version":1,"settings":{"format":"auto","target":"rebate","minConfidence":0.5,)"
         R"("maxRotationDegrees":1e0},"photos":[]})");
    save("fuzz_manifest", "arrays.json",
         R"([1,["6x6","sprockets",null,"pixels",-3.5,"aggressive",false,0,45,"out",true,true,)"
         R"("p.json"],[["x","y.tif"],["\ud83c\udf9e","z.bmp"]]])");
    save("fuzz_manifest", "unknown-keys.json",
         R"({"photos":[],"extra":{"a":[1,2,{"b":null}],"c":"\t"},"version":1,"settings":)" +
             settings + "}\n");

    const std::string header = R"({"version":1,"settings":)" + settings + ",\"photos\":[\n";
    // The first byte is the announced record count.
    save("fuzz_follow", "three.txt",
         std::string(1, '\x03') + header +
             "{\"id\":\"f01\",\"path\":\"f01.png\"}\n,{\"id\":\"f02\",\"path\":\"f02.jpg\"}\n"
             ",[\"f03\",\"f03.tif\"]\n]}\n");
    save("fuzz_follow", "empty.txt", std::string(1, '\x00') + header + "]}\n");
    save("fuzz_follow", "unfinished.txt",
         std::string(1, '\x05') + header + "{\"id\":\"f01\",\"path\":\"f01.png\"}\n,{\"id\":\"f0");
}

// The detection target reads its settings first and its drawing after, from
// both ends of the input; a few plain byte patterns are enough to start.
void detection_seeds() {
    std::uint32_t state = 12345;
    for (unsigned n : {16u, 64u, 256u, 1024u}) {
        std::string bytes;
        for (unsigned i = 0; i < n; ++i) {
            state = state * 1103515245u + 12345u;
            bytes += static_cast<char>(state >> 24);
        }
        save("fuzz_detect_photo", "noise-" + std::to_string(n), bytes);
    }
    save("fuzz_detect_photo", "zeros-128", std::string(128, '\0'));
    save("fuzz_detect_photo", "ones-128", std::string(128, '\xFF'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <directory>\n");
        return 2;
    }
    g_root = argv[1];
    png_seeds();
    jpeg_seeds();
    tiff_seeds();
    bmp_seeds();
    manifest_seeds();
    detection_seeds();
    return 0;
}
