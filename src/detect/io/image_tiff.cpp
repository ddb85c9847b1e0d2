// TIFF through libtiff, first image of the file. Grey, RGB and palette images
// with 1 to 16-bit integer or 32/64-bit float samples, in strips or tiles,
// interleaved or in separate planes, are converted here sample by sample;
// other photometric layouts (CMYK, subsampled YCbCr, Lab, ...) go through
// libtiff's own RGBA conversion. Messages are collected per call through the
// handlers of the open options, so parallel decodes never share them.
//
// Every sample handed on comes from the bytes the file declares for its
// strip or tile, or the decode fails with the cause: every libtiff warning
// is damage but those known to leave the samples as the file declares them
// (tiff_messages.hpp), and the declared layout is checked before any strip
// or tile is read (see declared_layout_problem).
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"
#include "detect/io/tiff_messages.hpp"
#include "detect/io/tiff_source.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

namespace {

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
    bool inverted = false;   // 0 is white
    unsigned colour_samples = 1;  // 1 grey or palette index, 3 RGB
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

inline std::uint8_t sample_to_8(const std::uint8_t* row, std::uint64_t i, const TiffLayout& l) {
    if (l.is_float) {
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
    // has no entry above 255 and is taken as it is.
    bool eight_bit = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eight_bit = false;
    }
    p.rgb.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t c[3] = {r[i], g[i], b[i]};
        for (int k = 0; k < 3; ++k) {
            p.rgb[3 * i + k] = eight_bit ? static_cast<std::uint8_t>(c[k]) : sample16_to_8(c[k]);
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
        for (unsigned c = 0; c < 3; ++c) {
            const unsigned s = l.colour_samples == 3 ? c : 0;
            out[3 * x + c] = l.separate ? sample_to_8(planes[s], x, l)
                                        : sample_to_8(planes[0], x * l.samples_per_pixel + s, l);
        }
    }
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
    const std::uint64_t tile_bytes = tiled ? TIFFTileSize64(tif) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
        const std::uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &failed);
        const auto which = [&] { return std::string(kind) + " " + std::to_string(i); };
        if (failed || bytes == 0) return which() + " holds no bytes";
        if (offset > file_size || bytes > file_size - offset) return which() + " lies beyond the end of the file";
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

// Reads the image band by band (one strip or one row of tiles at a time)
// and hands its rows to the sink.
Status read_tiff_bands(TIFF* tif, const TiffLayout& l, const TiffMessages& messages,
                       RgbRowSink& sink) {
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
    // The buffers are not cleared: a strip is used only when it arrived
    // whole, a tile only up to the bytes it gave, and the tiles of a band
    // cover its rows byte for byte. The pages of an image whose data runs out
    // early are then never touched.
    std::vector<std::unique_ptr<std::uint8_t[]>> band(planes_needed);
    for (auto& plane : band) {
        plane.reset(new std::uint8_t[band_rows * row_bytes]);
        poison_decoder_buffer(plane.get(), band_rows * row_bytes);
    }
    std::unique_ptr<std::uint8_t[]> tile;
    const auto tile_size = static_cast<tmsize_t>(tile_bytes);
    std::uint64_t tile_row_bytes = 0;
    if (tiled) {
        tile.reset(new std::uint8_t[tile_bytes]);
        poison_decoder_buffer(tile.get(), tile_bytes);
        tile_row_bytes = static_cast<std::uint64_t>(TIFFTileRowSize64(tif));
    }
    auto failure = [&](const char* what) {
        return Error::make(std::string("invalid TIFF data: ") +
                           (messages.first_error.empty() ? what : messages.first_error.c_str()));
    };

    std::vector<std::uint8_t> rgb(l.width * 3);
    std::vector<const std::uint8_t*> rows(planes_needed);
    sink.begin(l.width, l.height);
    for (std::uint64_t row0 = 0; row0 < l.height; row0 += band_rows) {
        const std::uint64_t rows_here = std::min<std::uint64_t>(band_rows, l.height - row0);
        for (unsigned p = 0; p < planes_needed; ++p) {
            const auto plane = static_cast<std::uint16_t>(p);
            if (!tiled) {
                const tmsize_t want = static_cast<tmsize_t>(rows_here * row_bytes);
                const tmsize_t got = TIFFReadEncodedStrip(
                    tif, TIFFComputeStrip(tif, static_cast<std::uint32_t>(row0), plane),
                    band[p].get(), want);
                if (got != want) return failure("short strip");
                if (auto damage = tiff_data_damage(messages)) return *damage;
                continue;
            }
            for (std::uint64_t x0 = 0; x0 < l.width; x0 += tile_width) {
                const tmsize_t got = TIFFReadEncodedTile(
                    tif,
                    TIFFComputeTile(tif, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(row0),
                                    0, plane),
                    tile.get(), tile_size);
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
            convert_tiff_row(rows, l, palette, rgb.data());
            sink.row(rgb.data());
        }
    }
    return ok_status();
}

// Stored bytes below this share of what they decode to are checked by a
// decode of their own first: libtiff's RGBA reader sets up and clears a
// buffer for a whole strip before it decodes it, so a few bytes claiming a
// large image would cost the whole image in memory. The check decodes into
// a buffer whose pages are touched only as the codec writes them, so its
// cost follows what the data backs; whole images seldom compress this far,
// and then only take twice the decoding time.
constexpr std::uint64_t kCheckedCompressionRatio = 64;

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

// Layouts the sample converter does not handle, through libtiff's RGBA
// reader, a band (one strip, or one row of tiles) at a time, each checked
// before it is read (see band_backed_by_data), so that memory follows the
// data the file holds rather than the size it claims; the stored row order
// is kept whatever the orientation tag says.
Status read_tiff_rgba(TIFF* tif, const TiffLayout& l, const TiffMessages& messages,
                      RgbRowSink& sink) {
    char emsg[1024] = {};
    std::uint32_t band_rows = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band_rows);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band_rows);
    }
    if (band_rows == 0) return Error::make("invalid TIFF data: bands of no rows");
    if (band_rows > l.height) band_rows = static_cast<std::uint32_t>(l.height);
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) return Error::make(std::string("invalid TIFF data: ") + emsg);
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
    std::vector<std::uint8_t> rgb(l.width * 3);
    for (std::uint64_t row0 = 0; row0 < l.height; row0 += band_rows) {
        const std::uint64_t rows_here = std::min<std::uint64_t>(band_rows, l.height - row0);
        if (!band_backed_by_data(tif, l, row0, rows_here)) return failure();
        if (auto damage = tiff_data_damage(messages)) return *damage;
        if (!band) {
            band.reset(new std::uint32_t[l.width * band_rows]);
            poison_decoder_buffer(band.get(), l.width * band_rows * sizeof(std::uint32_t));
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
            sink.row(rgb.data());
        }
    }
    return ok_status();
}

}  // namespace

Status decode_tiff(int fd, const std::string& name, RgbRowSink& sink) {
    silence_global_tiff_handlers();
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    struct stat st {};
    if (!options || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return Error::make("cannot start the TIFF decoder");
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error_handler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning_handler, &messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedImageBytes));
    TiffSource source;
    source.fd = fd;
    source.size = static_cast<std::uint64_t>(st.st_size);
    survey_tiff_directory(source);
    source.reading_directory = true;
    messages.reading_directory = true;
    std::unique_ptr<TIFF, TiffClose> tif(open_tiff_source(name, source, options.get()));
    source.reading_directory = false;
    messages.reading_directory = false;
    if (!tif) {
        ::close(fd);
        return Error::make("invalid TIFF data: " + (messages.first_error.empty()
                                                        ? std::string("cannot read the header")
                                                        : messages.first_error));
    }

    TiffLayout l;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    l.width = width;
    l.height = height;
    l.samples_per_pixel = spp;
    l.bits = bits;
    l.is_float = format == SAMPLEFORMAT_IEEEFP;
    l.separate = planar == PLANARCONFIG_SEPARATE;

    // JPEG-compressed YCbCr is turned into RGB by the codec itself.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bits == 8) {
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    bool direct = false;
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
        default: break;
    }
    const bool integer_bits = format == SAMPLEFORMAT_UINT &&
                              (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
    const bool float_bits = l.is_float && (bits == 32 || bits == 64);
    direct = direct && (integer_bits || float_bits);

    // The limit counts the larger of the image as handed on (RGB or RGBA
    // for libtiff's reader, palettes expanded) and the stored samples the
    // codecs decode into the decoder's or libtiff's buffers, every sample of
    // a pixel included: a palette or CMYK image with many extra samples
    // holds them all.
    const std::uint64_t stored_bytes = (std::uint64_t{spp} * bits + 7) / 8;
    std::uint64_t bytes_per_pixel = 0;
    if (direct) {
        const std::uint64_t sample_bytes = bits <= 8 ? 1 : bits / 8;
        bytes_per_pixel = l.palette ? 3 : spp * sample_bytes;
    } else {
        char emsg[1024] = {};
        if (!TIFFRGBAImageOK(tif.get(), emsg)) {
            return Error::make(std::string("unsupported TIFF layout: ") + emsg);
        }
        bytes_per_pixel = 4;
    }
    if (auto problem = decoded_size_problem(l.width, l.height, std::max(bytes_per_pixel, stored_bytes))) {
        return Error::make(*problem);
    }
    // A directory that libtiff had to repair: the layout it made up is not
    // the file's. (The size is refused first: it needs no layout.)
    if (auto damage = tiff_data_damage(messages)) return *damage;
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
    return direct ? read_tiff_bands(tif.get(), l, messages, sink) : read_tiff_rgba(tif.get(), l, messages, sink);
}

}  // namespace kestrine
