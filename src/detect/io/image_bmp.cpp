// BMP through stb_image, which is compiled here for BMP alone. Its failure
// text is thread-local, so parallel decodes do not mix their messages.
//
// The loader reads past the end of its input as zeros and takes palette
// colours it never read from uninitialised memory, so the header is checked
// here first and only the layouts it decodes from real data go through: the
// size limit before the file is loaded, plain rows (BI_RGB at 1, 4, 8, 16, 24
// or 32 bits, BI_BITFIELDS at 16 or 32 bits) whose pixel data lies wholly in
// the file, and palette indices that name a colour it read. Run-length and
// embedded JPEG or PNG data, which it cannot decode, and every other value of
// the compression field are refused.
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"
#include "error.hpp"
#include "sample_memory.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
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
// buffers like the file itself: pages already in place from earlier photos.
#define STBI_MALLOC(size) kestrine::poisoned(kestrine::allocate_bytes(size), size)
#define STBI_REALLOC_SIZED(p, old_size, size) no_reallocation_in_the_bmp_only_loader(p, old_size, size)
#define STBI_FREE(p) kestrine::release_bytes(p)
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

// Reads up to `size` bytes at the current position; false on a read error.
bool read_fully(int fd, std::uint8_t* out, std::size_t size, std::size_t& got, int& err) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, out + got, size - got);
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

// The 14-byte file header and the longest image header the loader knows.
constexpr std::size_t kLongestBmpHeader = 14 + 124;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

struct BmpHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bits = 0;
    std::uint64_t data_offset = 0;
    std::int64_t palette_entries = 0;  // as the loader counts them; palette images only

    std::uint64_t row_bytes() const { return (width * bits + 31) / 32 * 4; }
    std::uint64_t data_end() const { return data_offset + row_bytes() * height; }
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
    if (n < 14 + header_size) return "the file ends inside the header";
    std::uint32_t compression = kBiRgb;
    if (header_size == 12) {
        out.width = le16(h + 18);
        out.height = le16(h + 20);
        out.bits = le16(h + 24);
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
    // Short headers keep their colour masks right after them.
    const bool masks_after = (header_size == 40 || header_size == 56) && compression == kBiBitfields;
    const std::uint64_t header_end = 14 + header_size + (masks_after ? 12 : 0);
    if (n < header_end) return "the file ends inside the header";
    if (out.data_offset < header_end) return "the pixel data starts inside the header";
    if (out.bits <= 8) {
        // The loader takes the palette to fill the space up to the pixel
        // data, counting the short header's entries from 12 bytes too far.
        const auto gap = static_cast<std::int64_t>(out.data_offset);
        out.palette_entries = header_size == 12 ? (gap - 38) / 3 : (gap - 14 - header_size) / 4;
        if (out.palette_entries < 1 || out.palette_entries > 256) return "invalid BMP palette";
    }
    return std::nullopt;
}

// Whether a pixel's index lies beyond the palette entries the loader reads.
bool index_outside_palette(const std::uint8_t* file, const BmpHeader& header) {
    if (header.bits > 8 || header.palette_entries >= (std::int64_t(1) << header.bits)) return false;
    const auto entries = static_cast<std::uint32_t>(header.palette_entries);
    const unsigned bits = static_cast<unsigned>(header.bits);
    for (std::uint64_t y = 0; y < header.height; ++y) {
        const std::uint8_t* row = file + header.data_offset + y * header.row_bytes();
        for (std::uint64_t x = 0; x < header.width; ++x) {
            const std::uint64_t bit = x * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            if (((row[bit / 8] >> shift) & ((1u << bits) - 1)) >= entries) return true;
        }
    }
    return false;
}

}  // namespace

Status decode_bmp(int fd, RgbRowSink& sink) {
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::make(os_error_text(errno));

    std::uint8_t head[kLongestBmpHeader];
    std::size_t got = 0;
    int err = 0;
    if (!read_fully(fd, head, sizeof head, got, err)) return Error::make(os_error_text(err));
    BmpHeader header;
    if (auto problem = parse_bmp_header(head, got, header)) {
        return Error::make("invalid BMP data: " + *problem);
    }
    const std::uint64_t bytes_per_pixel = header.bits == 32 ? 4 : 3;
    if (auto problem = decoded_size_problem(header.width, header.height, bytes_per_pixel)) {
        return Error::make(*problem);
    }

    // The whole file, which the size check above bounds, is read only when
    // it holds every row the header announces. Only the bytes read are used,
    // so the buffer is not cleared first.
    const std::uint64_t file_size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (file_size > static_cast<std::uint64_t>(INT_MAX)) {
        return Error::make("invalid BMP data: the file is too large");
    }
    const char* const short_data = "invalid BMP data: the file ends inside the pixel data";
    if (file_size < header.data_end()) return Error::make(short_data);
    const std::size_t capacity = std::max<std::uint64_t>(file_size, got);
    std::unique_ptr<std::uint8_t, ReleaseBytes> file(static_cast<std::uint8_t*>(allocate_bytes(capacity)));
    if (!file) throw std::bad_alloc();
    std::memcpy(file.get(), head, got);
    std::size_t rest = 0;
    if (!read_fully(fd, file.get() + got, capacity - got, rest, err)) {
        return Error::make(os_error_text(err));
    }
    const std::size_t length = got + rest;
    // The file may have shrunk since its size was read.
    if (length < header.data_end()) return Error::make(short_data);
    if (index_outside_palette(file.get(), header)) {
        return Error::make("invalid BMP data: a pixel refers to a colour missing from the palette");
    }

    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(
        file.get(), static_cast<int>(length), &width, &height, &channels, 3));
    if (!pixels) return Error::make(std::string("invalid BMP data: ") + stbi_failure_reason());
    if (static_cast<std::uint64_t>(width) != header.width ||
        static_cast<std::uint64_t>(height) != header.height) {
        return Error::make("invalid BMP data: inconsistent header");
    }
    file.reset();
    sink.begin(header.width, header.height);
    for (std::uint64_t y = 0; y < header.height; ++y) {
        sink.row(pixels.get() + y * header.width * 3);
    }
    return ok_status();
}

}  // namespace kestrine
