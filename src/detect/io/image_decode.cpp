#include "detect/io/image_decode.hpp"

#include "detect/io/image_decoders.hpp"
#include "error.hpp"

#include <cerrno>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

std::string image_extension(std::string_view path) {
    // Trailing separators and "." components do not name a file: "a.png/"
    // and "a.png/." stand for "a.png" itself.
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
            path.remove_suffix(1);
            continue;
        }
        break;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::optional<ImageFormat> image_format_for_path(std::string_view path) {
    const std::string ext = image_extension(path);
    if (ext == "png" || ext == "apng") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

std::optional<std::string> decoded_size_problem(std::uint64_t width, std::uint64_t height,
                                                std::uint64_t bytes_per_pixel) {
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, bytes_per_pixel, &bytes)) {
        bytes = std::numeric_limits<std::uint64_t>::max();
    }
    return decoded_bytes_problem(width, height, bytes);
}

std::optional<std::string> decoded_bytes_problem(std::uint64_t width, std::uint64_t height,
                                                 std::uint64_t bytes) {
    const std::string dims = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) return "the image has no pixels (" + dims + ")";
    if (bytes > kMaxDecodedImageBytes) {
        return "an image of " + dims + " pixels needs more than the " +
               std::to_string(kMaxDecodedImageBytes) + " bytes allowed for a decoded image";
    }
    return std::nullopt;
}

bool refuse_pixel_size(std::optional<std::string>& refusal, std::uint64_t width,
                       std::uint64_t height, std::uint64_t bytes_per_pixel) {
    refusal = decoded_size_problem(width, height, bytes_per_pixel);
    return refusal.has_value();
}

bool refuse_image_bytes(std::optional<std::string>& refusal, std::uint64_t width,
                        std::uint64_t height, std::uint64_t bytes) {
    refusal = decoded_bytes_problem(width, height, bytes);
    return refusal.has_value();
}

void refuse(std::optional<std::string>& refusal, const char* text) { refusal = text; }

namespace {

Status decode_with(ImageFormat format, int fd, RgbRowSink& sink) {
    switch (format) {
        case ImageFormat::Png: return decode_png(fd, sink);
        case ImageFormat::Jpeg: return decode_jpeg(fd, sink);
        case ImageFormat::Tiff: return decode_tiff(fd, sink);
        case ImageFormat::Bmp: return decode_bmp(fd, sink);
    }
    ::close(fd);
    return Error::make("unknown image format");
}

// Opens the preview for reading. Only a regular file is taken, the path's
// symbolic links followed: a FIFO would block the open until some writer
// came, and a device or a directory has no image to give.
Expected<int> open_preview(const std::string& path) {
    const std::string context = "failed to open image: " + path;
    // A path with an embedded NUL would silently open a shorter path.
    if (path.find('\0') != std::string::npos) {
        return Error::with_cause(context, "the path contains a NUL byte");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::with_cause(context, os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Error::with_cause(context, os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::with_cause(context, "not a regular file");
    }
    // The decoders read plainly; a regular file never blocks anyway.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return Error::with_cause(context, os_error_text(err));
    }
    return fd;
}

}  // namespace

Status decode_image(const std::string& path, RgbRowSink& sink) {
    Expected<int> opened = open_preview(path);
    if (!opened) return opened.error();
    const int fd = opened.value();
    const std::optional<ImageFormat> format = image_format_for_path(path);
    if (!format) {
        ::close(fd);
        const std::string ext = image_extension(path);
        return Error::with_cause(
            "failed to decode image: " + path,
            ext.empty() ? std::string("the file name has no extension naming an image format")
                        : "no image decoder for the extension \"" + ext + "\"");
    }
    // A decode that runs out of memory fails this image alone: the next may
    // fit. (Each decoder owns its descriptor, and lets go of it, on this
    // path too.)
    Status decoded = ok_status();
    try {
        decoded = decode_with(*format, fd, sink);
    } catch (const std::bad_alloc&) {
        return Error::with_cause("failed to decode image: " + path, kOutOfMemoryMessage);
    }
    if (!decoded) return decoded.error().context("failed to decode image: " + path);
    return decoded;
}

}  // namespace kestrine
