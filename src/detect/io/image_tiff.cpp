// TIFF through libtiff, first image of the file. Grey, RGB and palette images
// with 1 to 16-bit integer or 32/64-bit float samples, in strips or tiles,
// interleaved or in separate planes, are converted here sample by sample;
// other photometric layouts (CMYK, subsampled YCbCr, Lab, ...) go through
// libtiff's own RGBA conversion. Messages are collected per call through the
// handlers of the open options, so parallel decodes never share them.
//
// Several codecs behind libtiff make up samples for damaged data and only
// warn: libjpeg completes a damaged strip with grey, the JPEG codec decodes
// the rows and columns a too small JPEG image has and leaves the rest of the
// buffer as it was, and the fax decoders pad a row of the wrong length and
// end a cut G4 strip early, all reporting success. Those warnings fail the
// decode (see warns_of_damage), so that every sample handed on was decoded
// from the file.
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace kestrine {

namespace {

struct TiffMessages {
    std::string first_error;
    std::string damage;  // the first warning of samples made up for missing data
};

int tiff_error_handler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* messages = static_cast<TiffMessages*>(user);
    // The first error is the cause; later ones usually only follow from it.
    if (messages->first_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        messages->first_error = text;
    }
    return 1;
}

// Warnings after which a strip or tile holds samples the file did not:
// - any of libjpeg, which the JPEG codec and the old-style JPEG codec pass
//   on under these module names; a strip is a whole JPEG stream held in
//   memory and has no reason to raise one;
// - the JPEG codec's own when the JPEG image of a strip or tile is smaller
//   than the strip or tile (a larger one is its error, or harmless extra
//   rows in the last strip);
// - any of the fax decoders: a short, long or unreadable row, or the end of
//   the data before the last row.
bool warns_of_damage(const char* module, const char* fmt) {
    if (module == nullptr) return false;
    const std::string_view m(module);
    if (m == "JPEGLib" || m == "LibJpeg") return true;
    if (m.starts_with("Fax3Decode") || m.starts_with("Fax4Decode")) return true;
    return m == "JPEGPreDecode" && fmt != nullptr &&
           std::string_view(fmt).starts_with("Improper JPEG strip/tile size");
}

int tiff_warning_handler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->damage.empty() && warns_of_damage(module, fmt)) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        messages->damage = text;
    }
    return 1;
}

// The decode's failure when a codec warned about the data read so far.
std::optional<Error> data_damage(const TiffMessages& messages) {
    if (messages.damage.empty()) return std::nullopt;
    return Error::make("invalid TIFF data: " + messages.damage);
}

// A few library paths still report through the process-wide handlers, which
// would print to standard error; they are silenced once for the process.
void silence_global_tiff_handlers() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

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
    tmsize_t tile_size = 0;
    std::uint64_t tile_row_bytes = 0;
    if (tiled) {
        // A tile is never larger than the whole image may be.
        const std::uint64_t tile_bytes = TIFFTileSize64(tif);
        if (tile_bytes == 0 || tile_bytes > kMaxDecodedImageBytes) {
            return Error::make("invalid TIFF data: unusable tile size");
        }
        tile_size = static_cast<tmsize_t>(tile_bytes);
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
                if (auto damage = data_damage(messages)) return *damage;
                continue;
            }
            for (std::uint64_t x0 = 0; x0 < l.width; x0 += tile_width) {
                const tmsize_t got = TIFFReadEncodedTile(
                    tif,
                    TIFFComputeTile(tif, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(row0),
                                    0, plane),
                    tile.get(), tile_size);
                if (got < 0) return failure("unreadable tile");
                if (auto damage = data_damage(messages)) return *damage;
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
    if (!TIFFRGBAImageOK(tif, emsg)) return Error::make(std::string("unsupported TIFF layout: ") + emsg);
    if (auto problem = decoded_size_problem(l.width, l.height, 4)) return Error::make(*problem);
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
        if (auto damage = data_damage(messages)) return *damage;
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
        if (auto damage = data_damage(messages)) return *damage;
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
    if (!options) {
        ::close(fd);
        return Error::make("cannot start the TIFF decoder");
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error_handler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning_handler, &messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedImageBytes));
    // "m": read through the descriptor, never map the file, so a file that
    // shrinks under us gives a read error instead of a bus error.
    std::unique_ptr<TIFF, TiffClose> tif(TIFFFdOpenExt(fd, name.c_str(), "rm", options.get()));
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
    if (!direct) return read_tiff_rgba(tif.get(), l, messages, sink);

    const std::uint64_t channels = l.palette ? 3 : spp;
    const std::uint64_t sample_bytes = bits <= 8 ? 1 : bits / 8;
    if (auto problem = decoded_size_problem(l.width, l.height, channels * sample_bytes)) {
        return Error::make(*problem);
    }
    return read_tiff_bands(tif.get(), l, messages, sink);
}

}  // namespace kestrine
