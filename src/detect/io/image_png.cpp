// PNG through libpng. Errors leave libpng by longjmp into the one guarded
// function below; everything that owns memory lives in PngReader, outside the
// jump's reach, so a failed decode releases it normally.
//
// Only the chunks that make the pixels are read: IHDR, PLTE and IDAT, and
// tRNS, which libpng always reads (its few bytes are checked, but alpha is
// dropped). Every other chunk, text, colour profile, EXIF and unknown ones
// alike, is skipped unread but for its CRC, so that a file cannot make the
// decoder inflate or keep more than its image. The decode ends with the last
// row: nothing after the image data is read.
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace kestrine {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;                // libpng's error text
    std::optional<std::string> refusal;  // our own reason to stop
    std::vector<std::uint8_t> row;       // one decoded row, or the whole
    std::unique_ptr<std::uint8_t[]> image;  // image when interlaced
    std::vector<std::uint8_t> rgb;

    ~PngReader() {
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

void png_error_handler(png_structp png, png_const_charp text) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    reader->message = text != nullptr ? text : "unknown error";
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) {}

// Names the end of the file for what it is; libpng's own reader only says
// that a read failed.
void png_read_from_file(png_structp png, png_bytep out, std::size_t size) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fread(out, 1, size, file) != size) {
        png_error(png, std::feof(file) ? "unexpected end of file" : "read error");
    }
}

// Channels and bytes per sample of the image in its own layout, palettes
// expanded (with alpha when they carry transparency).
std::uint64_t png_bytes_per_pixel(png_structp png, png_infop info) {
    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    std::uint64_t channels = png_get_channels(png, info);
    if (color == PNG_COLOR_TYPE_PALETTE) {
        channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
    }
    return channels * (depth == 16 ? 2 : 1);
}

// How the rows read from libpng become RGB: grey or colour samples of 8 or
// 16 bits, or palette indices of one byte each.
struct PngRowLayout {
    unsigned channels = 1;
    bool sixteen = false;
    png_colorp palette = nullptr;  // when indexed
    int entries = 0;               // in the file's PLTE chunk
};

// Converts one row; false when a pixel's palette index lies beyond the
// palette. (libpng itself pads a short palette with black and reads any
// index.)
bool convert_png_row(const std::uint8_t* in, std::uint64_t width, const PngRowLayout& layout,
                     std::uint8_t* out) {
    if (layout.palette != nullptr) {
        for (std::uint64_t x = 0; x < width; ++x) {
            if (in[x] >= layout.entries) return false;
            const png_color& c = layout.palette[in[x]];
            out[3 * x] = c.red;
            out[3 * x + 1] = c.green;
            out[3 * x + 2] = c.blue;
        }
        return true;
    }
    const unsigned channels = layout.channels;
    const bool sixteen = layout.sixteen;
    const bool colour = channels >= 3;
    for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint8_t* px = in + x * channels * (sixteen ? 2 : 1);
        for (unsigned c = 0; c < 3; ++c) {
            const unsigned s = colour ? c : 0;
            out[3 * x + c] = sixteen ? sample16_to_8((std::uint32_t(px[2 * s]) << 8) | px[2 * s + 1])
                                     : px[s];
        }
    }
    return true;
}

bool convert_png_row(PngReader& r, const std::uint8_t* in, std::uint64_t width, const PngRowLayout& layout) {
    if (convert_png_row(in, width, layout, r.rgb.data())) return true;
    refuse(r.refusal, "invalid PNG data: a pixel refers to a colour missing from the palette");
    return false;
}

// Decodes rows into the sink; returns false when libpng jumped out or the
// size was refused. Holds no object with a destructor of its own.
bool png_decode_guarded(PngReader& r, RgbRowSink& sink) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
#ifdef KESTRINE_FUZZ_PNG_IGNORES_CRC
    // Fuzz builds only: mutated bytes reach the decoder instead of failing
    // their chunk's checksum.
    png_set_crc_action(r.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    png_read_info(r.png, r.info);
    const std::uint64_t width = png_get_image_width(r.png, r.info);
    const std::uint64_t height = png_get_image_height(r.png, r.info);
    if (refuse_pixel_size(r.refusal, width, height, png_bytes_per_pixel(r.png, r.info))) return false;

    // Expand low-bit grey to 8 bits and unpack palette indices to a byte
    // each, looked up below; keep 16-bit samples as they are (they are
    // scaled with rounding below) and apply no gamma.
    PngRowLayout layout;
    const int color = png_get_color_type(r.png, r.info);
    if (color == PNG_COLOR_TYPE_PALETTE) {
        png_get_PLTE(r.png, r.info, &layout.palette, &layout.entries);
        png_set_packing(r.png);
    }
    if (color == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(r.png, r.info) < 8) {
        png_set_expand_gray_1_2_4_to_8(r.png);
    }
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    layout.channels = png_get_channels(r.png, r.info);
    layout.sixteen = png_get_bit_depth(r.png, r.info) == 16;
    const std::size_t row_bytes = png_get_rowbytes(r.png, r.info);

    sink.begin(width, height);
    r.rgb.resize(width * 3);
    if (passes == 1) {
        r.row.resize(row_bytes);
        poison_decoder_buffer(r.row.data(), row_bytes);
        for (std::uint64_t y = 0; y < height; ++y) {
            png_read_row(r.png, r.row.data(), nullptr);
            if (!convert_png_row(r, r.row.data(), width, layout)) return false;
            sink.row(r.rgb.data());
        }
        return true;
    }
    // Interlaced rows are only complete after the last pass. The passes
    // together write every pixel, whole bytes each once unpacked or expanded
    // to 8 bits or more, and the image is read only after the last one; so
    // the buffer is not cleared first, and the pages of an image whose data
    // runs out early are never touched.
    r.image.reset(new std::uint8_t[row_bytes * height]);
    poison_decoder_buffer(r.image.get(), row_bytes * height);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint64_t y = 0; y < height; ++y) {
            png_read_row(r.png, r.image.get() + y * row_bytes, nullptr);
        }
    }
    for (std::uint64_t y = 0; y < height; ++y) {
        if (!convert_png_row(r, r.image.get() + y * row_bytes, width, layout)) return false;
        sink.row(r.rgb.data());
    }
    return true;
}

}  // namespace

Status decode_png(int fd, RgbRowSink& sink) {
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return Error::make("cannot read the file");
    }
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_error_handler,
                                        png_warning_handler);
    if (reader.png == nullptr) return Error::make("cannot start the PNG decoder");
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) return Error::make("cannot start the PNG decoder");
    png_set_read_fn(reader.png, file.get(), png_read_from_file);
    if (png_decode_guarded(reader, sink)) return ok_status();
    if (reader.refusal) return Error::make(*reader.refusal);
    return Error::make("invalid PNG data: " + reader.message);
}

}  // namespace kestrine
