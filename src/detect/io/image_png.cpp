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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};


struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng's error text, kept in place: its handlers run inside libpng's
    // frames, where nothing may throw.
    char message[256] = {};
    bool out_of_memory = false;          // an allocation of libpng's failed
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
    std::snprintf(reader->message, sizeof reader->message, "%s", text != nullptr ? text : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are not printed. (libpng warns of an ancillary chunk with a bad
// checksum, and drops it: none of those makes a pixel.)
void png_warning_handler(png_structp, png_const_charp) {}

// libpng's allocations, watched so that a failed one reads as what it is
// rather than as libpng's error text.
png_voidp png_allocate(png_structp png, png_alloc_size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) static_cast<PngReader*>(png_get_mem_ptr(png))->out_of_memory = true;
    return p;
}

void png_release(png_structp, png_voidp p) { std::free(p); }

// libpng's text when it stops at a critical chunk it does not know; the
// chunk's name comes before it.
constexpr const char kUnknownCriticalChunk[] = ": unhandled critical chunk";

// A chunk that the standard says a decoder must understand to show the
// image, of a kind this one does not know: a layout it does not read, not
// damage. (A damaged name with a good checksum is hardly possible.)
bool png_unknown_critical_chunk(const char* message) {
    const std::size_t n = std::strlen(message);
    const std::size_t tail = sizeof kUnknownCriticalChunk - 1;
    return n > tail && std::strcmp(message + n - tail, kUnknownCriticalChunk) == 0;
}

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
bool png_decode_guarded(PngReader& r, std::uint64_t file_bytes, RgbRowSink& sink) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // libpng's own limit of a million pixels a side refuses valid files that
    // the size check below would take; that check decides.
    png_set_user_limits(r.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
#ifdef KESTRINE_FUZZ_PNG_IGNORES_CRC
    // Fuzz builds only: mutated bytes reach the decoder instead of failing
    // their chunk's checksum.
    png_set_crc_action(r.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    png_read_info(r.png, r.info);
    const std::uint64_t width = png_get_image_width(r.png, r.info);
    const std::uint64_t height = png_get_image_height(r.png, r.info);
    if (refuse_pixel_size(r.refusal, width, height, png_bytes_per_pixel(r.png, r.info))) return false;
    // Deflate makes at most 1032 bytes of each, and the rows take at least
    // their packed samples: a file too small for them is refused before
    // any memory is taken for its image.
    const std::uint64_t pixel_bits = std::uint64_t{png_get_channels(r.png, r.info)} * png_get_bit_depth(r.png, r.info);
    if (width * height / 8 * pixel_bits > file_bytes * 1032) {
        refuse(r.refusal, "invalid PNG data: the file is too short for the image its header claims");
        return false;
    }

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
    struct stat st {};
    const std::uint64_t file_bytes = ::fstat(::fileno(file.get()), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    PngReader reader;
    reader.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &reader, png_error_handler,
                                          png_warning_handler, &reader, png_allocate, png_release);
    if (reader.png == nullptr) return Error::make("cannot start the PNG decoder");
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) return Error::make("cannot start the PNG decoder");
    png_set_read_fn(reader.png, file.get(), png_read_from_file);
    if (png_decode_guarded(reader, file_bytes, sink)) return ok_status();
    if (reader.refusal) return Error::make(*reader.refusal);
    if (reader.out_of_memory) return Error::make(kOutOfMemoryMessage);
    if (png_unknown_critical_chunk(reader.message)) {
        const std::string name(reader.message, std::strlen(reader.message) - (sizeof kUnknownCriticalChunk - 1));
        return Error::make("unsupported PNG layout: a critical chunk this decoder does not know (" + name + ")");
    }
    return Error::make(std::string("invalid PNG data: ") + reader.message);
}

}  // namespace kestrine
