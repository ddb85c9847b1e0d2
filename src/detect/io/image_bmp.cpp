// BMP through stb_image, which is compiled here for BMP alone. Its failure
// text is thread-local, so parallel decodes do not mix their messages.
//
// The loader reads past the end of its input as zeros, takes palette colours
// it never read from uninitialised memory, counts an OS/2 palette four
// entries short and refuses pixel data that does not follow the header and
// palette at once. So the header is checked here first, and the loader is
// given a stream that it reads right: the file's header and palette in the
// Windows form (an OS/2 header becomes the 40-byte one with the same fields,
// its 3-byte palette entries 4-byte ones), then the pixel rows read from
// where the header puts them, and nothing after them. Only the layouts it
// decodes from real data go through: plain rows (BI_RGB at 1, 4, 8, 16, 24
// or 32 bits, BI_BITFIELDS at 16 or 32 bits) that lie wholly in the file,
// with palette indices that name a colour the file holds. Run-length and
// embedded JPEG or PNG data, which it cannot decode, and every other value
// of the compression field are refused.
//
// Memory follows the image, whatever the file holds after the pixel data:
// the loader's decoded pixels (three bytes a pixel, which the decoded size
// limit counts) and a read buffer of at most 64 KiB.
#include "detect/io/image_bmp.hpp"

#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"
#include "error.hpp"
#include "sample_memory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
// The decoded pixels, a whole image, come from the engine's store of large
// buffers: pages already in place from earlier photos.
#define STBI_MALLOC(size) kestrine::poisoned(kestrine::allocate_bytes(size), size)
#define STBI_FREE(p) kestrine::release_bytes(p)
// The BMP loader never resizes a buffer, but the library asks for a way to;
// this one would not compile where it was used.
#define STBI_REALLOC_SIZED(p, old_size, size) bmp_loader_never_reallocates
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace kestrine {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file,
// false on a read error.
bool read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size, std::size_t& got, int& err) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kMaskBytes = 12;
constexpr std::uint64_t kMostPaletteEntries = 256;

// The file header, the longest image header the loader knows and the
// longest palette: every byte the loader needs before the pixel data.
constexpr std::size_t kLongestHead = kFileHeader + 124 + kMostPaletteEntries * 4;

struct BmpHeader {
    std::uint32_t header_size = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bits = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t header_end = 0;  // the colour masks stored after the header included
    std::uint64_t palette_entries = 0;  // palette images only
    std::uint64_t entry_bytes = 4;  // of a palette entry: 3 after the OS/2 header

    bool os2() const { return header_size == 12; }
    std::uint64_t row_bytes() const { return (width * bits + 31) / 32 * 4; }
    std::uint64_t pixel_bytes() const { return row_bytes() * height; }
    std::uint64_t palette_end() const { return header_end + palette_entries * entry_bytes; }
    std::uint64_t data_end() const { return data_offset + pixel_bytes(); }
};

bool bits_supported(std::uint32_t header_size, std::uint32_t compression, std::uint64_t bits) {
    if (header_size == 12) return bits == 1 || bits == 4 || bits == 8 || bits == 24;
    if (compression == kBiBitfields) return bits == 16 || bits == 32;
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::optional<std::string> parse_bmp_header(const std::uint8_t* h, std::size_t n, BmpHeader& out) {
    if (n < 18 || h[0] != 'B' || h[1] != 'M') return "not a BMP file";
    out.data_offset = le32(h + 10);
    const std::uint32_t header_size = le32(h + 14);
    if (header_size != 12 && header_size != 40 && header_size != 56 && header_size != 108 &&
        header_size != 124) {
        return "unsupported BMP header";
    }
    out.header_size = header_size;
    if (n < kFileHeader + header_size) return "the file ends inside the header";
    std::uint32_t compression = kBiRgb;
    if (out.os2()) {
        out.width = le16(h + 18);
        out.height = le16(h + 20);
        out.bits = le16(h + 24);
        out.entry_bytes = 3;
    } else {
        const auto width = static_cast<std::int32_t>(le32(h + 18));
        const auto height = static_cast<std::int32_t>(le32(h + 22));
        if (width < 0) return "negative BMP width";
        out.width = static_cast<std::uint64_t>(width);
        // A negative height marks rows stored top to bottom.
        out.height = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
        out.bits = le16(h + 28);
        // Unsigned: the loader reads it as a signed number and takes a
        // negative one for plain rows.
        compression = le32(h + 30);
        if (compression != kBiRgb && compression != kBiBitfields) {
            return "unsupported BMP compression " + std::to_string(compression);
        }
    }
    if (!bits_supported(header_size, compression, out.bits)) {
        return "unsupported BMP bit depth " + std::to_string(out.bits);
    }
    // The loader reads the colour masks of short headers right after them.
    const bool masks_after = (header_size == 40 || header_size == 56) && compression == kBiBitfields;
    out.header_end = kFileHeader + header_size + (masks_after ? kMaskBytes : 0);
    if (n < out.header_end) return "the file ends inside the header";
    if (out.data_offset < out.header_end) return "the pixel data starts inside the header";
    if (out.bits <= 8) {
        // The palette fills the space up to the pixel data.
        out.palette_entries = (out.data_offset - out.header_end) / out.entry_bytes;
        if (out.palette_entries < 1 || out.palette_entries > kMostPaletteEntries) return "invalid BMP palette";
    }
    return std::nullopt;
}

// What the loader reads before the pixel data: the file's header and
// palette in the Windows form, the pixel data announced right after them.
std::vector<std::uint8_t> loader_head(const std::uint8_t* file, const BmpHeader& h) {
    std::vector<std::uint8_t> out;
    const std::uint32_t header_size = h.os2() ? 40 : h.header_size;
    const std::uint64_t header_end = h.os2() ? kFileHeader + 40 : h.header_end;
    const auto data_offset = static_cast<std::uint32_t>(header_end + h.palette_entries * 4);
    out.push_back('B');
    out.push_back('M');
    put_le(out, 0, 4);  // file size, unused
    put_le(out, 0, 4);
    put_le(out, data_offset, 4);
    if (h.os2()) {
        put_le(out, header_size, 4);
        put_le(out, static_cast<std::uint32_t>(h.width), 4);
        put_le(out, static_cast<std::uint32_t>(h.height), 4);  // rows bottom to top
        put_le(out, le16(file + 22), 2);  // planes
        put_le(out, static_cast<std::uint32_t>(h.bits), 2);
        put_le(out, kBiRgb, 4);
        out.resize(header_end, 0);  // sizes, resolution and colour counts, all unused
    } else {
        out.insert(out.end(), file + kFileHeader, file + header_end);
    }
    const std::uint8_t* entry = file + h.header_end;
    for (std::uint64_t i = 0; i < h.palette_entries; ++i, entry += h.entry_bytes) {
        out.insert(out.end(), {entry[0], entry[1], entry[2], std::uint8_t{0}});
    }
    return out;
}

// The stream the loader reads: its head, then the pixel data, read from the
// file a buffer at a time and checked as it comes. It ends early when the
// file does, when a read fails, or at a palette index the file holds no
// colour for; the loader then reads zeros, and its image is not used.
class LoaderStream {
public:
    LoaderStream(int fd, const BmpHeader& header, std::vector<std::uint8_t> head)
        : fd_(fd), header_(header), head_(std::move(head)) {}

    static stbi_io_callbacks callbacks() { return {&read_cb, &skip_cb, &eof_cb}; }

    // Why the pixel data was not all read, if it was not.
    std::optional<std::string> problem() const {
        if (read_error_ != 0) return os_error_text(read_error_);
        if (cut_) return std::string("invalid BMP data: the file ends inside the pixel data");
        if (stray_index_) return std::string("invalid BMP data: a pixel refers to a colour missing from the palette");
        return std::nullopt;
    }

private:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    static int read_cb(void* user, char* out, int size) {
        return static_cast<int>(static_cast<LoaderStream*>(user)->take(out, static_cast<std::size_t>(size)));
    }
    static void skip_cb(void* user, int n) {
        static_cast<LoaderStream*>(user)->take(nullptr, static_cast<std::size_t>(n));
    }
    static int eof_cb(void* user) {
        const auto* s = static_cast<LoaderStream*>(user);
        return s->head_at_ == s->head_.size() && s->at_ == s->filled_ &&
               (s->stopped_ || s->read_ == s->header_.pixel_bytes());
    }

    // Copies (or skips, when `out` is null) up to `n` bytes; fewer at the end.
    std::size_t take(char* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            std::size_t count = 0;
            if (head_at_ < head_.size()) {
                count = std::min(n - done, head_.size() - head_at_);
                if (out) std::memcpy(out + done, head_.data() + head_at_, count);
                head_at_ += count;
            } else {
                if (at_ == filled_ && !refill()) break;
                count = std::min(n - done, filled_ - at_);
                if (out) std::memcpy(out + done, buffer_.get() + at_, count);
                at_ += count;
            }
            done += count;
        }
        return done;
    }

    bool refill() {
        if (stopped_ || read_ == header_.pixel_bytes()) return false;
        const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, header_.pixel_bytes()));
        if (!buffer_) buffer_.reset(new std::uint8_t[capacity]);
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, header_.pixel_bytes() - read_));
        std::size_t got = 0;
        stopped_ = true;
        if (!read_at(fd_, header_.data_offset + read_, buffer_.get(), size, got, read_error_)) return false;
        // The file may have shrunk since its size was read.
        cut_ = got < size;
        if (cut_) return false;
        stray_index_ = index_outside_palette(buffer_.get(), size);
        if (stray_index_) return false;
        stopped_ = false;
        read_ += size;
        at_ = 0;
        filled_ = size;
        return true;
    }

    // Whether one of the pixels in these bytes of the pixel data, which
    // follow the `read_` bytes before them, has an index beyond the palette.
    // Row padding and the bits after a row's last pixel are no pixels.
    bool index_outside_palette(const std::uint8_t* bytes, std::size_t size) const {
        const std::uint64_t bits = header_.bits;
        if (bits > 8 || header_.palette_entries >= (std::uint64_t{1} << bits)) return false;
        const std::uint64_t per_byte = 8 / bits;
        const std::uint32_t mask = (1u << bits) - 1;
        const std::uint64_t row_bytes = header_.row_bytes();
        std::uint64_t column = read_ % row_bytes;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint64_t first = column * per_byte;
            for (std::uint64_t j = 0; j < per_byte && first + j < header_.width; ++j) {
                const auto shift = static_cast<unsigned>(8 - bits * (j + 1));
                if (((bytes[i] >> shift) & mask) >= header_.palette_entries) return true;
            }
            if (++column == row_bytes) column = 0;
        }
        return false;
    }

    const int fd_;
    const BmpHeader& header_;
    const std::vector<std::uint8_t> head_;
    std::size_t head_at_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t read_ = 0;  // bytes of pixel data read into the buffer so far
    bool stopped_ = false;
    bool cut_ = false;
    bool stray_index_ = false;
    int read_error_ = 0;
};

}  // namespace

Status decode_bmp_with_pause(int fd, RgbRowSink& sink, const std::function<void()>& before_reading) {
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::make(os_error_text(errno));
    if (before_reading) before_reading();

    std::uint8_t file_head[kLongestHead];
    std::size_t got = 0;
    int err = 0;
    if (!read_at(fd, 0, file_head, sizeof file_head, got, err)) return Error::make(os_error_text(err));
    BmpHeader header;
    if (auto problem = parse_bmp_header(file_head, got, header)) {
        return Error::make("invalid BMP data: " + *problem);
    }
    const std::uint64_t bytes_per_pixel = header.bits == 32 ? 4 : 3;
    if (auto problem = decoded_size_problem(header.width, header.height, bytes_per_pixel)) {
        return Error::make(*problem);
    }
    // The decoded size limit keeps the pixel data, and so the stream, below
    // the 2 GiB the loader counts its position in.
    const std::uint64_t file_size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (file_size < header.data_end() || got < header.palette_end()) {
        return Error::make("invalid BMP data: the file ends inside the pixel data");
    }
    LoaderStream stream(fd, header, loader_head(file_head, header));

    int width = 0;
    int height = 0;
    int channels = 0;
    const stbi_io_callbacks callbacks = LoaderStream::callbacks();
    std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_callbacks(&callbacks, &stream, &width, &height, &channels, 3));
    if (auto problem = stream.problem()) return Error::make(*problem);
    if (!pixels) return Error::make(std::string("invalid BMP data: ") + stbi_failure_reason());
    if (static_cast<std::uint64_t>(width) != header.width ||
        static_cast<std::uint64_t>(height) != header.height) {
        return Error::make("invalid BMP data: inconsistent header");
    }
    sink.begin(header.width, header.height);
    for (std::uint64_t y = 0; y < header.height; ++y) {
        sink.row(pixels.get() + y * header.width * 3);
    }
    return ok_status();
}

Status decode_bmp(int fd, RgbRowSink& sink) { return decode_bmp_with_pause(fd, sink, {}); }

}  // namespace kestrine
