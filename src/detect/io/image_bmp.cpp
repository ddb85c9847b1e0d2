// BMP through stb_image, which is compiled here for BMP alone. Its failure
// text is thread-local, so parallel decodes do not mix their messages. The
// header is read here first: the size limit is checked before the file is
// loaded, and a file that ends inside its pixel data is refused (the loader
// itself would pad it with black rows).
#include "detect/io/image_decoders.hpp"
#include "error.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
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

struct BmpHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bits = 0;
    std::uint64_t data_offset = 0;
    bool uncompressed = false;  // rows stored plainly, so their size is known
};

std::optional<std::string> parse_bmp_header(const std::uint8_t* h, std::size_t n, BmpHeader& out) {
    if (n < 26 || h[0] != 'B' || h[1] != 'M') return "not a BMP file";
    out.data_offset = le32(h + 10);
    const std::uint32_t header_size = le32(h + 14);
    if (header_size == 12) {
        out.width = le16(h + 18);
        out.height = le16(h + 20);
        out.bits = le16(h + 24);
        out.uncompressed = true;
        return std::nullopt;
    }
    if (header_size < 40 || n < 34) return "unsupported BMP header";
    const auto width = static_cast<std::int32_t>(le32(h + 18));
    const auto height = static_cast<std::int32_t>(le32(h + 22));
    if (width < 0) return "negative BMP width";
    out.width = static_cast<std::uint64_t>(width);
    // A negative height marks rows stored top to bottom.
    out.height = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    out.bits = le16(h + 28);
    const std::uint32_t compression = le32(h + 30);
    out.uncompressed = compression == 0 || compression == 3;
    return std::nullopt;
}

}  // namespace

Status decode_bmp(int fd, RgbRowSink& sink) {
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::make(os_error_text(errno));

    std::vector<std::uint8_t> file(34);
    std::size_t got = 0;
    int err = 0;
    if (!read_fully(fd, file.data(), file.size(), got, err)) {
        return Error::make(os_error_text(err));
    }
    BmpHeader header;
    if (auto problem = parse_bmp_header(file.data(), got, header)) {
        return Error::make("invalid BMP data: " + *problem);
    }
    const std::uint64_t bytes_per_pixel = header.bits == 32 ? 4 : 3;
    if (auto problem = decoded_size_problem(header.width, header.height, bytes_per_pixel)) {
        return Error::make(*problem);
    }

    // The whole file, which the size check above bounds for plain rows.
    const std::uint64_t file_size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (file_size > static_cast<std::uint64_t>(INT_MAX)) {
        return Error::make("invalid BMP data: the file is too large");
    }
    if (header.uncompressed) {
        const std::uint64_t row_bytes = (header.width * header.bits + 31) / 32 * 4;
        if (file_size < header.data_offset + row_bytes * header.height) {
            return Error::make("invalid BMP data: the file ends inside the pixel data");
        }
    }
    file.resize(std::max<std::uint64_t>(file_size, got));
    std::size_t rest = 0;
    if (!read_fully(fd, file.data() + got, file.size() - got, rest, err)) {
        return Error::make(os_error_text(err));
    }
    file.resize(got + rest);

    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(
        file.data(), static_cast<int>(file.size()), &width, &height, &channels, 3));
    if (!pixels) return Error::make(std::string("invalid BMP data: ") + stbi_failure_reason());
    if (static_cast<std::uint64_t>(width) != header.width ||
        static_cast<std::uint64_t>(height) != header.height) {
        return Error::make("invalid BMP data: inconsistent header");
    }
    file.clear();
    file.shrink_to_fit();
    sink.begin(header.width, header.height);
    for (std::uint64_t y = 0; y < header.height; ++y) {
        sink.row(pixels.get() + y * header.width * 3);
    }
    return ok_status();
}

}  // namespace kestrine
