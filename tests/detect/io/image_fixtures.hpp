// Small image files written by the image libraries themselves, for the
// decoder tests: each writer takes the exact stored samples, so a test can
// state what the decoder must turn them into. PNG and plain JPEG come from
// the sample roll's writers.
#pragma once

#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decode.hpp"
#include "sample_roll/image_writers.hpp"
#include "test_support/scratch_dir.hpp"

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace kestrine::testing {

using sample_roll::PngFixture;
using sample_roll::png_layout;
using sample_roll::write_jpeg;
using sample_roll::write_png;

// Image files go in a directory of their own, named for these tests.
class ScratchDir : public test_support::ScratchDir {
public:
    ScratchDir() : test_support::ScratchDir("image-test") {}
};

// The byte every test decodes over (see decoder_poison_test.cpp), and its
// complement. 0x3F is no flat value of any fixture: a grey of 63 in 8 and
// 16-bit samples, a mixed run of bits in 1, 2 and 4-bit ones, and 0.747 as a
// 32-bit float, which no clamping turns into the black or white a float
// fixture holds. The two differ in every bit, so a byte no decoder wrote
// tells a decode over one from a decode over the other, whatever the image.
inline constexpr std::uint8_t kPoison = 0x3F;
inline constexpr std::uint8_t kOtherPoison = 0xC0;

// Decodes over this poison, or over buffers as allocated, until the end of
// the scope; then as before.
class ScopedDecoderPoison {
public:
    explicit ScopedDecoderPoison(std::optional<std::uint8_t> byte) {
        const int before = decoder_poison_detail::byte.load();
        if (before >= 0) before_ = static_cast<std::uint8_t>(before);
        set_decoder_poison(byte);
    }
    ~ScopedDecoderPoison() { set_decoder_poison(before_); }
    ScopedDecoderPoison(const ScopedDecoderPoison&) = delete;
    ScopedDecoderPoison& operator=(const ScopedDecoderPoison&) = delete;

private:
    std::optional<std::uint8_t> before_;
};

// The decoded image as delivered: its size and its RGB rows, top row first.
struct RgbImage final : RgbRowSink {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool begun = false;
    std::vector<std::uint8_t> rgb;

    void begin(std::uint64_t w, std::uint64_t h) override {
        begun = true;
        width = w;
        height = h;
    }
    void row(const std::uint8_t* px) override { rgb.insert(rgb.end(), px, px + width * 3); }
};

// How many descriptors this process has open (the listing's own included).
inline std::size_t open_descriptors() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) std::abort();
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    return n;
}

// Interleaved samples of `components` a pixel that vary along every row and
// column, so that each strip, tile and block of a coded image carries data.
inline std::vector<std::uint8_t> texture(std::uint32_t width, std::uint32_t height, unsigned components) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width * components; ++x) {
            px.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) % 200 + (x * y) % 5));
        }
    }
    return px;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const std::string text = test_support::read_file(path);
    return {text.begin(), text.end()};
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One PNG chunk: length, type, data and CRC.
inline std::vector<std::uint8_t> png_chunk(const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> chunk;
    const auto n = static_cast<std::uint32_t>(data.size());
    chunk.insert(chunk.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    chunk.insert(chunk.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
    return chunk;
}

// An 8-bit grey PNG whose pixel (x, y) is value(x, y).
template <class F>
void write_grey_png(const std::string& path, std::uint32_t width, std::uint32_t height, F value,
                    int compression_level = 1) {
    PngFixture f;
    f.width = width;
    f.height = height;
    f.compression_level = compression_level;
    f.rows.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            f.rows[std::size_t(y) * width + x] = static_cast<std::uint8_t>(value(x, y));
        }
    }
    write_png(path, f);
}

// How a JPEG stores its data, beyond the plain baseline file.
struct JpegLayout {
    bool progressive = false;
    bool arithmetic = false;
    bool restart_every_row = false;  // a restart marker after each MCU row
    bool scan_per_component = false;  // sequential, one scan for each colour
};

// A JPEG of these samples (top row first, `components` interleaved samples
// a pixel in `space`), at quality 90; `configure` may change the encoder's
// settings after that, before anything is written. Whatever it points the
// encoder to must live until this returns.
inline std::vector<std::uint8_t> encode_jpeg(
    std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
    const std::vector<std::uint8_t>& samples,
    const std::function<void(jpeg_compress_struct&)>& configure = {}) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (configure) configure(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t row_bytes = std::size_t(width) * static_cast<std::size_t>(components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + std::size_t(cinfo.next_scanline) * row_bytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// An RGB JPEG of these pixels (top row first), at quality 90.
inline std::vector<std::uint8_t> jpeg_bytes(std::uint32_t width, std::uint32_t height,
                                            const std::vector<std::uint8_t>& rgb,
                                            const JpegLayout& layout) {
    jpeg_scan_info scans[3];
    return encode_jpeg(width, height, 3, JCS_RGB, rgb, [&](jpeg_compress_struct& cinfo) {
        if (layout.progressive) jpeg_simple_progression(&cinfo);
        cinfo.arith_code = layout.arithmetic ? TRUE : FALSE;
        if (layout.restart_every_row) cinfo.restart_in_rows = 1;
        if (layout.scan_per_component) {
            for (int c = 0; c < 3; ++c) scans[c] = {1, {c, 0, 0, 0}, 0, 63, 0, 0};
            cinfo.scan_info = scans;
            cinfo.num_scans = 3;
        }
    });
}

struct TiffFixture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples_per_pixel = 1;
    std::uint16_t bits = 8;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rows_per_strip = 2;
    std::uint32_t tile = 0;  // tile width and length when tiled
    // One packed buffer per plane (one plane when interleaved), rows of
    // width x samples-in-plane samples in host byte order.
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<std::uint16_t> colour_map;  // red, then green, then blue entries
    bool big_tiff = false;
    bool webp_lossless = false;
};

inline void set_tiff_tags(TIFF* tif, const TiffFixture& f) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples_per_pixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sample_format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    if (f.webp_lossless) TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);
    if (f.samples_per_pixel == 4 && f.photometric == PHOTOMETRIC_RGB) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!f.colour_map.empty()) {
        const std::size_t n = f.colour_map.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, f.colour_map.data(), f.colour_map.data() + n,
                     f.colour_map.data() + 2 * n);
    }
    if (f.tile == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.rows_per_strip);
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tile);
    }
}

inline void write_tiff(const std::string& path, const TiffFixture& f) {
    TIFF* tif = TIFFOpen(path.c_str(), f.big_tiff ? "w8" : "w");
    if (tif == nullptr) std::abort();
    set_tiff_tags(tif, f);
    const bool separate = f.planar == PLANARCONFIG_SEPARATE;
    const std::uint64_t in_plane = separate ? 1 : f.samples_per_pixel;
    const std::uint64_t row_bytes = (std::uint64_t(f.width) * in_plane * f.bits + 7) / 8;
    if (f.tile == 0) {
        for (std::size_t p = 0; p < f.planes.size(); ++p) {
            for (std::uint32_t y = 0; y < f.height; y += f.rows_per_strip) {
                const std::uint32_t rows = std::min(f.rows_per_strip, f.height - y);
                std::vector<std::uint8_t> strip(f.planes[p].begin() + y * row_bytes,
                                                f.planes[p].begin() + (y + rows) * row_bytes);
                TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(p)),
                                      strip.data(), static_cast<tmsize_t>(strip.size()));
            }
        }
    } else {
        const std::uint64_t sample_bytes = f.bits / 8;
        for (std::size_t p = 0; p < f.planes.size(); ++p) {
            for (std::uint32_t y0 = 0; y0 < f.height; y0 += f.tile) {
                for (std::uint32_t x0 = 0; x0 < f.width; x0 += f.tile) {
                    std::vector<std::uint8_t> tile(std::size_t(f.tile) * f.tile * in_plane * sample_bytes);
                    for (std::uint32_t r = 0; r < f.tile && y0 + r < f.height; ++r) {
                        for (std::uint32_t c = 0; c < f.tile && x0 + c < f.width; ++c) {
                            std::memcpy(tile.data() + (r * f.tile + c) * in_plane * sample_bytes,
                                        f.planes[p].data() + (y0 + r) * row_bytes +
                                            (x0 + c) * in_plane * sample_bytes,
                                        in_plane * sample_bytes);
                        }
                    }
                    TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(p)),
                                         tile.data(), static_cast<tmsize_t>(tile.size()));
                }
            }
        }
    }
    TIFFClose(tif);
}

// The stored bytes of each strip or tile of a TIFF, in their order.
inline std::vector<std::vector<std::uint8_t>> raw_tiff_chunks(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) std::abort();
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<std::vector<std::uint8_t>> chunks(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t size = TIFFGetStrileByteCount(tif, i);
        chunks[i].resize(size);
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, chunks[i].data(), static_cast<tmsize_t>(size))
                                   : TIFFReadRawStrip(tif, i, chunks[i].data(), static_cast<tmsize_t>(size));
        if (got != static_cast<tmsize_t>(size)) std::abort();
    }
    TIFFClose(tif);
    return chunks;
}

// A TIFF with the tags of `f` whose strips or tiles hold these bytes as they
// are, each byte count that of its chunk; compressed data must carry its own
// tables.
inline void write_raw_tiff(const std::string& path, const TiffFixture& f,
                           const std::vector<std::vector<std::uint8_t>>& chunks) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) std::abort();
    set_tiff_tags(tif, f);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto* data = const_cast<std::uint8_t*>(chunks[i].data());
        const auto size = static_cast<tmsize_t>(chunks[i].size());
        const tmsize_t written = f.tile == 0 ? TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(i), data, size)
                                             : TIFFWriteRawTile(tif, static_cast<std::uint32_t>(i), data, size);
        if (written != size) std::abort();
    }
    TIFFClose(tif);
}

// The RGB rows libtiff's RGBA reader gives for a file.
inline std::vector<std::uint8_t> libtiff_rgb(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) std::abort();
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> rgba(std::size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) std::abort();
    TIFFClose(tif);
    std::vector<std::uint8_t> out;
    for (const std::uint32_t p : rgba) {
        out.insert(out.end(), {std::uint8_t(TIFFGetR(p)), std::uint8_t(TIFFGetG(p)), std::uint8_t(TIFFGetB(p))});
    }
    return out;
}

// Packs values of one sample type into host-order bytes.
template <class T>
std::vector<std::uint8_t> pack(const std::vector<T>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Writes the low `bytes` bytes of `v` at `at`, least significant first, as
// every BMP header field is stored.
inline void put_le(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP of 24 bits per pixel, rows stored bottom-up (or top-down), each
// padded to four bytes; `rgb` is top row first.
inline std::vector<std::uint8_t> bmp24_bytes(std::uint32_t width, std::uint32_t height,
                                             const std::vector<std::uint8_t>& rgb,
                                             bool top_down = false) {
    const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
    const std::uint32_t data = stride * height;
    std::vector<std::uint8_t> b(54 + data, 0);
    const auto put16 = [&](std::size_t at, std::uint32_t v) { put_le(b, at, v, 2); };
    const auto put32 = [&](std::size_t at, std::uint32_t v) { put_le(b, at, v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)) : height);
    put16(26, 1);
    put16(28, 24);
    put32(34, data);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t stored = top_down ? y : height - 1 - y;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* px = rgb.data() + (std::size_t(y) * width + x) * 3;
            std::uint8_t* out = b.data() + 54 + std::size_t(stored) * stride + x * 3;
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
        }
    }
    return b;
}

// A BMP in one of the stored layouts, rows bottom-up, every byte of the pixel
// data equal to `fill` (for palette images, every index points at entry
// `fill`, or at the entries its bits make up).
struct BmpFixture {
    std::uint32_t header_size = 40;  // 12 for the OS/2 header
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;   // 3 adds the colour masks
    std::uint32_t palette_entries = 0;
    std::uint32_t width = 5;
    std::uint32_t height = 3;
    std::uint8_t fill = 0x11;
};

inline std::vector<std::uint8_t> bmp_bytes(const BmpFixture& f) {
    const bool masks_after = f.compression == 3 && f.header_size < 108;
    const std::uint32_t entry = f.header_size == 12 ? 3 : 4;
    const std::uint32_t offset = 14 + f.header_size + (masks_after ? 12 : 0) + f.palette_entries * entry;
    const std::uint32_t stride = (f.width * f.bits + 31) / 32 * 4;
    std::vector<std::uint8_t> b(offset, 0);
    b.resize(offset + stride * f.height, f.fill);
    const auto put16 = [&](std::size_t at, std::uint32_t v) { put_le(b, at, v, 2); };
    const auto put32 = [&](std::size_t at, std::uint32_t v) { put_le(b, at, v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, offset);
    put32(14, f.header_size);
    if (f.header_size == 12) {
        put16(18, f.width);
        put16(20, f.height);
        put16(22, 1);
        put16(24, f.bits);
    } else {
        put32(18, f.width);
        put32(22, f.height);
        put16(26, 1);
        put16(28, f.bits);
        put32(30, f.compression);
        put32(34, stride * f.height);
    }
    if (f.compression == 3) {
        const std::uint32_t masks[3] = {f.bits == 16 ? 0xF800u : 0xFF0000u, f.bits == 16 ? 0x07E0u : 0xFF00u,
                                        f.bits == 16 ? 0x001Fu : 0xFFu};
        const std::size_t at = masks_after ? 14 + f.header_size : 54;
        for (int i = 0; i < 3; ++i) put32(at + 4 * i, masks[i]);
    }
    const std::size_t palette = offset - f.palette_entries * entry;
    for (std::uint32_t i = 0; i < f.palette_entries; ++i) {
        for (std::uint32_t c = 0; c < 3; ++c) b[palette + i * entry + c] = static_cast<std::uint8_t>(i + c);
    }
    return b;
}

}  // namespace kestrine::testing
