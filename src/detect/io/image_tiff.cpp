// TIFF through libtiff, first image of the file. Grey, RGB and palette images
// with 1 to 16-bit unsigned integer or 16/32/64-bit float samples, and CMYK
// with 8 or 16-bit ones, in strips or tiles, interleaved or in separate
// planes, are converted here sample by sample; other photometric layouts
// (subsampled YCbCr, Lab, ...) go through libtiff's own RGBA conversion.
// Messages are collected per call through the handlers of the open options,
// so parallel decodes never share them.
//
// Every sample handed on comes from the bytes the file declares for its
// strip or tile, or the decode fails with the cause: every libtiff warning
// is damage but those known to leave the samples as the file declares them
// (tiff_messages.hpp), and the declared layout is checked before any strip
// or tile is read (see declared_layout_problem), with the JPEG stream of
// each strip or tile of a JPEG-compressed image (tiff_jpeg_strips.hpp) and
// the WebP image of each of a WebP-compressed one (tiff_webp_strips.hpp).
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"
#include "detect/io/tiff_adler32.hpp"
#include "detect/io/tiff_jpeg_strips.hpp"
#include "detect/io/tiff_messages.hpp"
#include "detect/io/tiff_source.hpp"
#include "detect/io/tiff_webp_strips.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

namespace {

// The descriptor until libtiff takes it over (closing the TIFF closes it),
// so that no path out of the decoder, exceptions included, leaves it open.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void handed_over() { fd_ = -1; }

private:
    int fd_;
};

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// How the samples of the colour channels are stored.
struct TiffLayout {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    unsigned samples_per_pixel = 1;
    unsigned bits = 1;
    bool is_float = false;
    bool separate = false;   // one plane per sample
    bool palette = false;
    bool cmyk = false;       // cyan, magenta, yellow and black inks
    bool inverted = false;   // 0 is white
    unsigned colour_samples = 1;  // 1 grey or palette index, 3 RGB, 4 CMYK
};

// Raw sample i of a packed row.
inline std::uint32_t raw_sample(const std::uint8_t* row, std::uint64_t i, unsigned bits) {
    switch (bits) {
        case 8: return row[i];
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            return v;
        }
        default: {
            const std::uint64_t bit = i * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            return (row[bit / 8] >> shift) & ((1u << bits) - 1);
        }
    }
}

// A half-precision sample as a float: every half is a float exactly.
inline float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits = 0;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // Subnormal: normalised into the float's wider exponent range.
        std::uint32_t e = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
    } else {
        bits = sign;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline std::uint8_t sample_to_8(const std::uint8_t* row, std::uint64_t i, const TiffLayout& l) {
    if (l.is_float) {
        if (l.bits == 16) {
            // Computed in float, where a half times 255 (19 significant bits
            // at most) is exact: no precision could round it otherwise.
            std::uint16_t h;
            std::memcpy(&h, row + 2 * i, 2);
            const float v = half_to_float(h);
            return float_sample_to_8(l.inverted ? 1.0f - v : v);
        }
        if (l.bits == 32) {
            float v;
            std::memcpy(&v, row + 4 * i, 4);
            return float_sample_to_8(l.inverted ? 1.0f - v : v);
        }
        double v;
        std::memcpy(&v, row + 8 * i, 8);
        return float_sample_to_8(l.inverted ? 1.0 - v : v);
    }
    std::uint32_t v = raw_sample(row, i, l.bits);
    if (l.inverted) v = ((1u << l.bits) - 1) - v;
    if (l.bits == 16) return sample16_to_8(v);
    if (l.bits == 8) return static_cast<std::uint8_t>(v);
    return sample_bits_to_8(v, l.bits);
}

struct Palette {
    std::vector<std::uint8_t> rgb;  // 3 bytes per entry
};

Palette read_palette(TIFF* tif, unsigned bits) {
    Palette p;
    std::uint16_t* r = nullptr;
    std::uint16_t* g = nullptr;
    std::uint16_t* b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return p;
    const std::size_t n = std::size_t(1) << bits;
    // Some writers store 8-bit values in the 16-bit colour map; such a map
    // has no entry above 255 and is taken as it is. A 16-bit map gives its
    // high byte, as libtiff's own reader does: writers scale a colour v to
    // v x 257 or to v x 256, and only the high byte gives v back for both.
    bool eight_bit = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eight_bit = false;
    }
    p.rgb.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t c[3] = {r[i], g[i], b[i]};
        for (int k = 0; k < 3; ++k) {
            p.rgb[3 * i + k] = static_cast<std::uint8_t>(eight_bit ? c[k] : c[k] >> 8);
        }
    }
    return p;
}

// Converts one image row, given the start of that row in each plane.
void convert_tiff_row(const std::vector<const std::uint8_t*>& planes, const TiffLayout& l,
                      const Palette& palette, std::uint8_t* out) {
    for (std::uint64_t x = 0; x < l.width; ++x) {
        if (l.palette) {
            const std::uint64_t i = l.separate ? x : x * l.samples_per_pixel;
            const std::uint32_t index = raw_sample(planes[0], i, l.bits);
            std::memcpy(out + 3 * x, palette.rgb.data() + 3 * index, 3);
            continue;
        }
        if (l.cmyk) {
            // libtiff's RGBA reader's formula for 8-bit inks, applied to
            // 16-bit ones once scaled to 8 bits, so that the two depths of
            // one picture agree.
            std::uint32_t ink[4];
            for (unsigned s = 0; s < 4; ++s) {
                const std::uint8_t* plane = l.separate ? planes[s] : planes[0];
                const std::uint64_t i = l.separate ? x : x * l.samples_per_pixel + s;
                const std::uint32_t v = raw_sample(plane, i, l.bits);
                ink[s] = l.bits == 16 ? sample16_to_8(v) : v;
            }
            const std::uint32_t k = 255 - ink[3];
            for (unsigned c = 0; c < 3; ++c) out[3 * x + c] = static_cast<std::uint8_t>(k * (255 - ink[c]) / 255);
            continue;
        }
        for (unsigned c = 0; c < 3; ++c) {
            const unsigned s = l.colour_samples == 3 ? c : 0;
            out[3 * x + c] = l.separate ? sample_to_8(planes[s], x, l)
                                        : sample_to_8(planes[0], x * l.samples_per_pixel + s, l);
        }
    }
}

// The refusal of a layout this decoder does not read, named by what the
// file declares.
std::string unsupported_layout(std::uint16_t photometric, std::uint16_t spp, std::uint16_t bits,
                               std::uint16_t format) {
    std::string colours;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE: colours = "grey (0 is white)"; break;
        case PHOTOMETRIC_MINISBLACK: colours = "grey"; break;
        case PHOTOMETRIC_RGB: colours = "RGB"; break;
        case PHOTOMETRIC_PALETTE: colours = "palette"; break;
        case PHOTOMETRIC_MASK: colours = "transparency mask"; break;
        case PHOTOMETRIC_SEPARATED: colours = "separated inks"; break;
        case PHOTOMETRIC_YCBCR: colours = "YCbCr"; break;
        case PHOTOMETRIC_CIELAB: colours = "CIELab"; break;
        case PHOTOMETRIC_ICCLAB: colours = "ICCLab"; break;
        case PHOTOMETRIC_ITULAB: colours = "ITULab"; break;
        case PHOTOMETRIC_LOGL: colours = "LogL"; break;
        case PHOTOMETRIC_LOGLUV: colours = "LogLuv"; break;
        default: colours = "photometric " + std::to_string(photometric); break;
    }
    std::string kind;
    switch (format) {
        case SAMPLEFORMAT_UINT: kind = "unsigned integer"; break;
        case SAMPLEFORMAT_INT: kind = "signed integer"; break;
        case SAMPLEFORMAT_IEEEFP: kind = "floating-point"; break;
        case SAMPLEFORMAT_VOID: kind = "untyped"; break;
        case SAMPLEFORMAT_COMPLEXINT: kind = "complex integer"; break;
        case SAMPLEFORMAT_COMPLEXIEEEFP: kind = "complex floating-point"; break;
        default: kind = "sample format " + std::to_string(format); break;
    }
    return "unsupported TIFF layout: " + colours + " with " + std::to_string(spp) + " " + kind + " sample" +
           (spp == 1 ? "" : "s") + " of " + std::to_string(bits) + " bits";
}

// Why the strips or tiles the directory declares cannot be read as the
// image's samples, if they cannot: each must be listed (once per plane for
// separate planes), hold bytes, lie within the file and, stored
// uncompressed, hold at least the bytes of its rows. Checked before any is
// read, since libtiff reads an uncompressed strip for the bytes its rows
// need from its offset whatever its byte count says.
std::optional<std::string> declared_layout_problem(TIFF* tif, const TiffLayout& l, std::uint16_t compression,
                                                   const TiffSource& source) {
    const std::uint64_t file_size = source.size;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const char* kind = tiled ? "tile" : "strip";
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (!source.surveyed) return "a directory that cannot be walked";
    const std::uint64_t planes = l.separate ? l.samples_per_pixel : 1;
    // The lists must hold as many entries as the image has strips or tiles
    // as declared: libtiff pads a short list with zeros and reads a long one
    // up to what it needs, and splits one uncompressed strip into several
    // of its own.
    std::uint64_t needed = TIFFNumberOfTiles(tif);
    if (!tiled) {
        if (source.rows_per_strip == 0) return "zero rows per strip";
        const std::uint64_t rows = std::min<std::uint64_t>(source.rows_per_strip, l.height);
        needed = planes * ((l.height + rows - 1) / rows);
    }
    for (const auto& [listed, what] : {std::pair{source.offsets_listed, " offsets"},
                                       std::pair{source.byte_counts_listed, " byte counts"}}) {
        if (listed != needed) {
            return std::to_string(listed) + " " + kind + what + " listed for the image's " + std::to_string(needed) +
                   " " + kind + "s";
        }
    }
    std::uint32_t rows_per_strip = 0;
    if (!tiled) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        if (rows_per_strip == 0) return "zero rows per strip";
    }
    const std::uint64_t per_plane = count / planes;
    const std::uint64_t header_bytes = TIFFIsBigTIFF(tif) ? 16 : 8;
    const std::uint64_t tile_bytes = tiled ? TIFFTileSize64(tif) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
        const std::uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &failed);
        const auto which = [&] { return std::string(kind) + " " + std::to_string(i); };
        if (failed || bytes == 0) return which() + " holds no bytes";
        if (offset > file_size || bytes > file_size - offset) return which() + " lies beyond the end of the file";
        // The header is never samples: a strip there reads the file's own
        // first bytes as pixels.
        if (offset < header_bytes) return which() + " starts inside the file's header";
        if (compression != COMPRESSION_NONE) continue;
        std::uint64_t want = tile_bytes;
        if (!tiled) {
            const std::uint64_t row0 = (i % per_plane) * rows_per_strip;
            const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, l.height - row0);
            want = TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows));
        }
        if (bytes < want) {
            return which() + " holds " + std::to_string(bytes) + " bytes of the " + std::to_string(want) +
                   " its rows need";
        }
    }
    return std::nullopt;
}

// Stored bytes below this share of what they decode to are checked by a
// decode of their own first: libtiff's RGBA reader sets up and clears a
// buffer for a whole strip before it decodes it, so a few bytes claiming a
// large image would cost the whole image in memory. The check decodes into
// a buffer whose pages are touched only as the codec writes them, so its
// cost follows what the data backs; whole images seldom compress this far,
// and then only take twice the decoding time.
constexpr std::uint64_t kCheckedCompressionRatio = 64;

// Buffers of the sample path up to this size are set up without that check.
constexpr std::uint64_t kUncheckedBandBytes = 16u << 20;

// Whether every strip or tile of the band at `row0` decodes to its full
// size, decoding first those whose stored bytes are few for their size.
bool band_backed_by_data(TIFF* tif, const TiffLayout& l, std::uint64_t row0, std::uint64_t rows) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    std::uint32_t tile_width = 0;
    if (tiled && (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) || tile_width == 0)) return false;
    const std::uint64_t step = tiled ? tile_width : l.width;
    const unsigned planes = l.separate ? l.samples_per_pixel : 1;
    std::unique_ptr<std::uint8_t[]> decoded;
    std::uint64_t decoded_capacity = 0;
    for (unsigned p = 0; p < planes; ++p) {
        const auto plane = static_cast<std::uint16_t>(p);
        for (std::uint64_t x0 = 0; x0 < l.width; x0 += step) {
            const auto x = static_cast<std::uint32_t>(x0);
            const auto y = static_cast<std::uint32_t>(row0);
            const std::uint32_t index =
                tiled ? TIFFComputeTile(tif, x, y, 0, plane) : TIFFComputeStrip(tif, y, plane);
            const std::uint64_t size =
                tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows));
            if (size == 0 || size > kMaxDecodedImageBytes) return false;
            if (size / kCheckedCompressionRatio <= TIFFGetStrileByteCount(tif, index)) continue;
            if (size > decoded_capacity) {
                decoded.reset(new std::uint8_t[size]);
                decoded_capacity = size;
            }
            const auto want = static_cast<tmsize_t>(size);
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, index, decoded.get(), want)
                                       : TIFFReadEncodedStrip(tif, index, decoded.get(), want);
            if (got != want) return false;
        }
    }
    return true;
}

// Reads the strips or tiles of the sample path. libtiff hands a whole
// Deflate strip or tile to libdeflate and takes "the output filled up before
// the stream ended" for success (it allows a stream holding more rows than
// its strip), so a stream cut short decodes "whole": the decoder reads zero
// bits past its end and the last rows come out made up, or as the buffer
// held them. A whole stream ends in the Adler-32 checksum of the bytes it
// decodes to; a strip or tile that does not match it is decoded again by
// zlib, which fails on a stream that ends early and stops at the strip's
// size on one that holds more. The checksum covers the bytes before the
// predictor is undone, so those are made again for it, a row at a time.
class ChunkReader {
public:
    ChunkReader(TIFF* tif, const TiffLayout& l, std::uint16_t compression, const TiffSource& source)
        : tif_(tif), tiled_(TIFFIsTiled(tif) != 0), fd_(source.fd) {
        if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) return;
        std::uint16_t predictor = PREDICTOR_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        stride_ = l.separate ? 1 : l.samples_per_pixel;
        swapped_ = TIFFIsByteSwapped(tif) != 0;
        if (predictor == PREDICTOR_NONE || (predictor == PREDICTOR_HORIZONTAL && (l.bits == 8 || l.bits == 16))) {
            check_ = true;
            predictor_bits_ = predictor == PREDICTOR_NONE ? 0 : l.bits;
        } else {
            TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
        }
    }

    // Strip or tile `index` into `buffer`, `size` bytes in rows of
    // `row_bytes`: the bytes it decoded to, or -1.
    tmsize_t read(std::uint32_t index, std::uint8_t* buffer, tmsize_t size, std::uint64_t row_bytes) {
        tmsize_t got = decode(index, buffer, size);
        if (!check_ || got != size || checksum_matches(index, buffer, size, row_bytes)) return got;
        TIFFSetField(tif_, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
        got = decode(index, buffer, size);
        TIFFSetField(tif_, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_LIBDEFLATE);
        return got;
    }

private:
    tmsize_t decode(std::uint32_t index, std::uint8_t* buffer, tmsize_t size) {
        return tiled_ ? TIFFReadEncodedTile(tif_, index, buffer, size) : TIFFReadEncodedStrip(tif_, index, buffer, size);
    }

    bool checksum_matches(std::uint32_t index, const std::uint8_t* data, tmsize_t size, std::uint64_t row_bytes) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif_, index, &failed);
        const std::uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tif_, index, &failed);
        std::uint8_t tail[4];
        if (failed || bytes < 6 ||
            ::pread(fd_, tail, 4, static_cast<off_t>(offset + bytes - 4)) != static_cast<ssize_t>(sizeof tail)) {
            return false;
        }
        const std::uint32_t stored = std::uint32_t{tail[0]} << 24 | std::uint32_t{tail[1]} << 16 |
                                     std::uint32_t{tail[2]} << 8 | tail[3];
        std::uint32_t sum = 1;
        const auto total = static_cast<std::uint64_t>(size);
        if (predictor_bits_ == 0) return stream_adler32(sum, data, total) == stored;
        if (row_bytes == 0 || total % row_bytes != 0) return false;
        differences_.resize(row_bytes);
        std::uint8_t* d = differences_.data();
        const std::uint64_t lead = std::min<std::uint64_t>(stride_ * (predictor_bits_ / 8), row_bytes);
        for (std::uint64_t at = 0; at < total; at += row_bytes) {
            const std::uint8_t* row = data + at;
            if (predictor_bits_ == 8) {
                std::memcpy(d, row, lead);
                for (std::uint64_t i = lead; i < row_bytes; ++i) d[i] = static_cast<std::uint8_t>(row[i] - row[i - lead]);
            } else {
                // In host order as decoded; the stream holds the file's.
                const std::uint64_t n = row_bytes / 2;
                const std::uint64_t step = lead / 2;
                samples_.resize(2 * n);
                std::uint16_t* v = samples_.data();
                std::uint16_t* diff = v + n;
                std::memcpy(v, row, 2 * n);
                for (std::uint64_t i = 0; i < step; ++i) diff[i] = v[i];
                for (std::uint64_t i = step; i < n; ++i) diff[i] = static_cast<std::uint16_t>(v[i] - v[i - step]);
                if (swapped_) {
                    for (std::uint64_t i = 0; i < n; ++i) diff[i] = static_cast<std::uint16_t>(diff[i] << 8 | diff[i] >> 8);
                }
                std::memcpy(d, diff, 2 * n);
            }
            sum = stream_adler32(sum, d, row_bytes);
        }
        return sum == stored;
    }

    TIFF* tif_;
    bool tiled_;
    int fd_;
    bool check_ = false;
    unsigned predictor_bits_ = 0;  // 0 without a predictor
    std::uint64_t stride_ = 1;
    bool swapped_ = false;
    std::vector<std::uint8_t> differences_;  // a row as the stream holds it
    std::vector<std::uint16_t> samples_;     // a row of 16-bit samples, then their differences
};

// Reads the image band by band (one strip or one row of tiles at a time)
// and hands its rows to the sink. `codec_bytes` is what the codec holds
// inside libtiff while it decodes one strip or tile.
Status read_tiff_bands(TIFF* tif, const TiffLayout& l, const TiffMessages& messages, ChunkReader& reader,
                       std::uint64_t codec_bytes, RgbRowSink& sink) {
    const Palette palette = l.palette ? read_palette(tif, l.bits) : Palette{};
    if (l.palette && palette.rgb.empty()) return Error::make("invalid TIFF data: missing colour map");

    const unsigned samples_in_plane = l.separate ? 1 : l.samples_per_pixel;
    const unsigned planes_needed = l.separate ? l.colour_samples : 1;
    const bool tiled = TIFFIsTiled(tif) != 0;
    std::uint32_t tile_width = 0;
    std::uint32_t band_rows = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band_rows);
        if (tile_width == 0 || band_rows == 0) return Error::make("invalid TIFF data: empty tiles");
        // Tiles are pasted into the band byte by byte. Widths that are not a
        // multiple of 16 are not standard; those that end a tile inside a
        // byte of packed samples would mix two tiles' pixels.
        if (std::uint64_t(tile_width) * samples_in_plane * l.bits % 8 != 0) {
            return Error::make("invalid TIFF data: tiles that end inside a byte");
        }
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band_rows);
        if (band_rows == 0) return Error::make("invalid TIFF data: zero rows per strip");
    }
    if (band_rows > l.height) band_rows = static_cast<std::uint32_t>(l.height);

    const std::uint64_t row_bytes = (l.width * samples_in_plane * l.bits + 7) / 8;
    if (!tiled && static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != row_bytes) {
        return Error::make("invalid TIFF data: unexpected scanline size");
    }
    // The tile and the band it is pasted into together stay within what
    // the whole image may take (a tile may be far larger than the image).
    const std::uint64_t band_bytes = planes_needed * band_rows * row_bytes;
    const std::uint64_t tile_bytes = tiled ? TIFFTileSize64(tif) : 0;
    if (band_bytes > kMaxDecodedImageBytes || tile_bytes > kMaxDecodedImageBytes - band_bytes) {
        return Error::make("invalid TIFF data: unusable tile size");
    }
    // And with them the row of RGB handed on (three bytes a pixel of a very
    // wide image whose samples take a bit), and what the codec holds.
    if (auto problem =
            decoded_bytes_problem(l.width, l.height, band_bytes + tile_bytes + 3 * l.width + codec_bytes)) {
        return Error::make(*problem);
    }
    // The buffers are not cleared: a strip is used only when it arrived
    // whole, a tile only up to the bytes it gave, and the tiles of a band
    // cover its rows byte for byte. Large ones are set up only once the
    // first band has passed the check of band_backed_by_data, and each band
    // is checked before it is read, so that memory follows the data the
    // file holds rather than the size it claims.
    const bool check_bands = band_bytes + tile_bytes > kUncheckedBandBytes;
    std::vector<std::unique_ptr<std::uint8_t[]>> band(planes_needed);
    std::unique_ptr<std::uint8_t[]> tile;
    const auto tile_size = static_cast<tmsize_t>(tile_bytes);
    const std::uint64_t tile_row_bytes = tiled ? static_cast<std::uint64_t>(TIFFTileRowSize64(tif)) : 0;
    auto set_up = [&] {
        for (auto& plane : band) {
            plane.reset(new std::uint8_t[band_rows * row_bytes]);
            poison_decoder_buffer(plane.get(), band_rows * row_bytes);
        }
        if (tiled) {
            tile.reset(new std::uint8_t[tile_bytes]);
            poison_decoder_buffer(tile.get(), tile_bytes);
        }
    };
    auto failure = [&](const char* what) {
        return Error::make(std::string("invalid TIFF data: ") +
                           (messages.first_error.empty() ? what : messages.first_error.c_str()));
    };

    std::unique_ptr<std::uint8_t[]> rgb;
    std::vector<const std::uint8_t*> rows(planes_needed);
    for (std::uint64_t row0 = 0; row0 < l.height; row0 += band_rows) {
        const std::uint64_t rows_here = std::min<std::uint64_t>(band_rows, l.height - row0);
        if (check_bands) {
            if (!band_backed_by_data(tif, l, row0, rows_here)) return failure("data short of its strip or tile");
            if (auto damage = tiff_data_damage(messages)) return *damage;
        }
        if (!band[0]) {
            set_up();
            rgb.reset(new std::uint8_t[l.width * 3]);
            sink.begin(l.width, l.height);
        }
        for (unsigned p = 0; p < planes_needed; ++p) {
            const auto plane = static_cast<std::uint16_t>(p);
            if (!tiled) {
                const tmsize_t want = static_cast<tmsize_t>(rows_here * row_bytes);
                const tmsize_t got = reader.read(TIFFComputeStrip(tif, static_cast<std::uint32_t>(row0), plane),
                                                 band[p].get(), want, row_bytes);
                if (got != want) return failure("short strip");
                if (auto damage = tiff_data_damage(messages)) return *damage;
                continue;
            }
            for (std::uint64_t x0 = 0; x0 < l.width; x0 += tile_width) {
                const tmsize_t got = reader.read(
                    TIFFComputeTile(tif, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(row0), 0, plane),
                    tile.get(), tile_size, tile_row_bytes);
                if (got < 0) return failure("unreadable tile");
                if (auto damage = tiff_data_damage(messages)) return *damage;
                const std::uint64_t cols = std::min<std::uint64_t>(tile_width, l.width - x0);
                const std::uint64_t offset = x0 * samples_in_plane * l.bits / 8;
                const std::uint64_t bytes = (cols * samples_in_plane * l.bits + 7) / 8;
                if (bytes > tile_row_bytes) return failure("tile rows too short");
                for (std::uint64_t r = 0; r < rows_here; ++r) {
                    if ((r + 1) * tile_row_bytes > static_cast<std::uint64_t>(got)) {
                        return failure("short tile");
                    }
                    std::memcpy(band[p].get() + r * row_bytes + offset, tile.get() + r * tile_row_bytes,
                                bytes);
                }
            }
        }
        for (std::uint64_t r = 0; r < rows_here; ++r) {
            for (unsigned p = 0; p < planes_needed; ++p) rows[p] = band[p].get() + r * row_bytes;
            convert_tiff_row(rows, l, palette, rgb.get());
            sink.row(rgb.get());
        }
    }
    return ok_status();
}

// Layouts the sample converter does not handle, through libtiff's RGBA
// reader, a band (one strip, or one row of tiles) at a time, each checked
// before it is read (see band_backed_by_data), so that memory follows the
// data the file holds rather than the size it claims; the stored row order
// is kept whatever the orientation tag says.
Status read_tiff_rgba(TIFF* tif, const TiffLayout& l, const TiffMessages& messages,
                      const std::string& unsupported, std::uint64_t codec_bytes, RgbRowSink& sink) {
    char emsg[1024] = {};
    std::uint32_t band_rows = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band_rows);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band_rows);
    }
    if (band_rows == 0) return Error::make("invalid TIFF data: bands of no rows");
    if (band_rows > l.height) band_rows = static_cast<std::uint32_t>(l.height);
    // Held at once: the band, one strip (or tile, of every plane) as libtiff
    // decodes it (or as the check of band_backed_by_data does), the stored
    // bytes libtiff reads it from, what the codec holds while it decodes
    // them, and the row of RGB handed on.
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint64_t planes = l.separate ? l.samples_per_pixel : 1;
    const std::uint64_t chunk = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < chunks; ++i) stored = std::max(stored, TIFFGetStrileByteCount(tif, i));
    std::uint64_t held = 0;
    if (__builtin_mul_overflow(std::uint64_t{band_rows} * l.width, std::uint64_t{4}, &held) ||
        __builtin_add_overflow(held, chunk * planes, &held) || __builtin_add_overflow(held, stored, &held) ||
        __builtin_add_overflow(held, codec_bytes, &held) || __builtin_add_overflow(held, 3 * l.width, &held)) {
        held = ~std::uint64_t{0};
    }
    if (auto problem = decoded_bytes_problem(l.width, l.height, held)) return Error::make(*problem);
    // The first tile libtiff's reader reads in each call, when uncompressed,
    // it takes only if libtiff's buffer of stored bytes holds exactly one
    // tile: so it does for a mapped file, but reading the file, libtiff
    // rounds that buffer up to 1 KiB. When every tile declares exactly its
    // size (bytes the layout check found in the file), libtiff is given a
    // buffer of that size to read them into. It outlives every read, and
    // closing the TIFF leaves a buffer libtiff was given alone.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    std::unique_ptr<std::uint8_t[]> stored_tile;
    if (tiled && compression == COMPRESSION_NONE && stored == chunk) {
        stored_tile.reset(new std::uint8_t[chunk]);
        if (!TIFFReadBufferSetup(tif, stored_tile.get(), static_cast<tmsize_t>(chunk))) {
            return Error::make("invalid TIFF data: unusable tile size");
        }
    }
    TIFFRGBAImage img;
    // The reader takes some layouts only here ("Sorry, can not handle ...").
    if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) return Error::make(unsupported);
    struct ImageEnd {
        TIFFRGBAImage* img;
        ~ImageEnd() { TIFFRGBAImageEnd(img); }
    } end{&img};
    img.req_orientation = ORIENTATION_TOPLEFT;
    img.orientation = ORIENTATION_TOPLEFT;
    auto failure = [&] {
        return Error::make("invalid TIFF data: " + (messages.first_error.empty()
                                                        ? std::string("unreadable image data")
                                                        : messages.first_error));
    };
    // Not cleared: a band that the reader completes has every pixel written,
    // and one it does not fails the decode. Set up once the first band has
    // passed its check.
    std::unique_ptr<std::uint32_t[]> band;
    std::unique_ptr<std::uint8_t[]> rgb;
    for (std::uint64_t row0 = 0; row0 < l.height; row0 += band_rows) {
        const std::uint64_t rows_here = std::min<std::uint64_t>(band_rows, l.height - row0);
        if (!band_backed_by_data(tif, l, row0, rows_here)) return failure();
        if (auto damage = tiff_data_damage(messages)) return *damage;
        if (!band) {
            band.reset(new std::uint32_t[l.width * band_rows]);
            poison_decoder_buffer(band.get(), l.width * band_rows * sizeof(std::uint32_t));
            rgb.reset(new std::uint8_t[l.width * 3]);
            sink.begin(l.width, l.height);
        }
        img.row_offset = static_cast<int>(row0);
        img.col_offset = 0;
        const int ok = TIFFRGBAImageGet(&img, band.get(), static_cast<std::uint32_t>(l.width),
                                        static_cast<std::uint32_t>(rows_here));
        if (!ok) return failure();
        if (auto damage = tiff_data_damage(messages)) return *damage;
        for (std::uint64_t r = 0; r < rows_here; ++r) {
            const std::uint32_t* px = band.get() + r * l.width;
            for (std::uint64_t x = 0; x < l.width; ++x) {
                rgb[3 * x] = static_cast<std::uint8_t>(TIFFGetR(px[x]));
                rgb[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(px[x]));
                rgb[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(px[x]));
            }
            sink.row(rgb.get());
        }
    }
    return ok_status();
}

}  // namespace

Status decode_tiff(int fd, RgbRowSink& sink) {
    Descriptor descriptor(fd);
    silence_global_tiff_handlers();
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    struct stat st {};
    if (!options || ::fstat(fd, &st) != 0) return Error::make("cannot start the TIFF decoder");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error_handler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning_handler, &messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedImageBytes));
    TiffSource source;
    source.fd = fd;
    source.size = static_cast<std::uint64_t>(st.st_size);
    survey_tiff_directory(source);
    source.reading_directory = true;
    messages.reading_directory = true;
    std::unique_ptr<TIFF, TiffClose> tif(open_tiff_source(source, options.get()));
    source.reading_directory = false;
    messages.reading_directory = false;
    if (!tif) {
        return Error::make("invalid TIFF data: " + (messages.first_error.empty()
                                                        ? std::string("cannot read the header")
                                                        : messages.first_error));
    }
    descriptor.handed_over();

    TiffLayout l;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    std::uint16_t inkset = INKSET_CMYK;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkset);
    const bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    l.width = width;
    l.height = height;
    l.samples_per_pixel = spp;
    l.bits = bits;
    l.is_float = format == SAMPLEFORMAT_IEEEFP;
    l.separate = planar == PLANARCONFIG_SEPARATE;

    // Samples whose numbers have no brightness this decoder could take
    // without guessing: signed integers (whether 0 or the most negative
    // value is black differs between writers), untyped and complex ones.
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_IEEEFP) {
        return Error::make(unsupported_layout(photometric, spp, bits, format));
    }

    // A compression this libtiff was built without (JPEG 2000, JPEG XL,
    // ...) is a valid file the decoder cannot read.
    if (!TIFFIsCODECConfigured(compression)) {
        const TIFFCodec* codec = TIFFFindCODEC(compression);
        return Error::make("unsupported TIFF layout: " +
                           (codec != nullptr ? std::string(codec->name) + " compression"
                                             : "compression " + std::to_string(compression)));
    }
    // The fax, NeXT and ThunderScan codecs decode one sample a pixel; of a
    // row of several they fill the first bits only and leave the rest as
    // the buffer held it.
    switch (compression) {
        case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTRLEW: case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4: case COMPRESSION_NEXT: case COMPRESSION_THUNDERSCAN:
            if (!l.separate && spp > 1) {
                return Error::make("invalid TIFF data: " + std::string(TIFFFindCODEC(compression)->name) +
                                   " compression of " + std::to_string(spp) + " samples a pixel");
            }
            break;
        default: break;
    }
    // libtiff's WebP codec takes interleaved samples only.
    if (compression == COMPRESSION_WEBP && l.separate) {
        return Error::make("unsupported TIFF layout: WebP compression of samples in separate planes");
    }

    // JPEG-compressed YCbCr is turned into RGB by the codec itself.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bits == 8) {
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    bool direct = false;
    bool through_rgba = false;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            l.inverted = photometric == PHOTOMETRIC_MINISWHITE;
            direct = spp >= 1;
            break;
        case PHOTOMETRIC_RGB:
            l.colour_samples = 3;
            direct = spp >= 3;
            break;
        case PHOTOMETRIC_PALETTE:
            l.palette = true;
            direct = spp >= 1 && !l.is_float && bits <= 16;
            break;
        case PHOTOMETRIC_SEPARATED:
            l.cmyk = true;
            l.colour_samples = 4;
            direct = inkset == INKSET_CMYK && spp >= 4 && !l.is_float && (bits == 8 || bits == 16);
            break;
        default: through_rgba = true; break;
    }
    const bool integer_bits = format == SAMPLEFORMAT_UINT &&
                              (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
    const bool float_bits = l.is_float && (bits == 16 || bits == 32 || bits == 64);
    direct = direct && (integer_bits || float_bits);

    // The limit counts the larger of the image as handed on (RGB or RGBA
    // for libtiff's reader, palettes expanded) and the stored samples the
    // codecs decode into the decoder's or libtiff's buffers, every sample of
    // a pixel included: a palette or CMYK image with many extra samples
    // holds them all. What libtiff's reader holds at once is counted again
    // band by band (see read_tiff_rgba).
    const std::uint64_t stored_bytes = (std::uint64_t{spp} * bits + 7) / 8;
    std::uint64_t bytes_per_pixel = 0;
    if (direct) {
        const std::uint64_t sample_bytes = bits <= 8 ? 1 : bits / 8;
        bytes_per_pixel = l.palette ? 3 : spp * sample_bytes;
    } else {
        char emsg[1024] = {};
        if (!through_rgba || !TIFFRGBAImageOK(tif.get(), emsg)) {
            return Error::make(unsupported_layout(photometric, spp, bits, format));
        }
        bytes_per_pixel = 4;
    }
    if (auto problem = decoded_size_problem(l.width, l.height, std::max(bytes_per_pixel, stored_bytes))) {
        return Error::make(*problem);
    }
    // A directory that libtiff had to repair: the layout it made up is not
    // the file's. (The size is refused first: it needs no layout.)
    if (auto damage = tiff_data_damage(messages)) return *damage;
    // Without a Photometric tag the colours are a guess (0 black or 0
    // white, grey or RGB), and libtiff guesses; a palette image without its
    // colour map libtiff reads, silently, as grey or RGB. Neither is the
    // picture the file holds.
    if (!has_photometric || (source.surveyed && !source.photometric_listed)) {
        return Error::make("invalid TIFF data: no Photometric tag, so the colours are unknown");
    }
    if (source.photometric == PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_PALETTE) {
        return Error::make("invalid TIFF data: a palette image without a colour map");
    }
    if (TIFFIsTiled(tif.get())) {
        // A tile is never larger than the whole image may be.
        const std::uint64_t tile_bytes = TIFFTileSize64(tif.get());
        if (tile_bytes == 0 || tile_bytes > kMaxDecodedImageBytes) {
            return Error::make("invalid TIFF data: unusable tile size");
        }
    }
    if (auto problem = declared_layout_problem(tif.get(), l, compression, source)) {
        return Error::make("invalid TIFF data: " + *problem);
    }
    std::uint64_t codec_bytes = 0;
    if (compression == COMPRESSION_JPEG) {
        const TiffJpegStrips strips = check_tiff_jpeg_strips(tif.get(), source, l.height);
        if (strips.problem) return Error::make("invalid TIFF data: " + *strips.problem);
        codec_bytes = strips.codec_bytes;
    }
    if (compression == COMPRESSION_WEBP) {
        if (auto problem = check_tiff_webp_strips(tif.get(), source, l.height)) {
            return Error::make("invalid TIFF data: " + *problem);
        }
    }
    if (direct) {
        ChunkReader reader(tif.get(), l, compression, source);
        return read_tiff_bands(tif.get(), l, messages, reader, codec_bytes, sink);
    }
    // libtiff's reader decodes whole strips; they are not checked as on
    // the sample path, so zlib decodes them, which stops at a stream's end.
    if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) {
        TIFFSetField(tif.get(), TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    }
    return read_tiff_rgba(tif.get(), l, messages, unsupported_layout(photometric, spp, bits, format), codec_bytes,
                          sink);
}

}  // namespace kestrine
