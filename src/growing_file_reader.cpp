#include "growing_file_reader.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrine {

Expected<GrowingFileReader> GrowingFileReader::open(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::make(os_error_text(errno));
    return GrowingFileReader(fd);
}

GrowingFileReader::GrowingFileReader(int fd) : fd_(fd), buffer_(kBufferSize) {}

GrowingFileReader::GrowingFileReader(GrowingFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      pos_(std::exchange(other.pos_, 0)),
      end_(std::exchange(other.end_, 0)),
      bytes_read_(std::exchange(other.bytes_read_, 0)) {}

GrowingFileReader& GrowingFileReader::operator=(GrowingFileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        pos_ = std::exchange(other.pos_, 0);
        end_ = std::exchange(other.end_, 0);
        bytes_read_ = std::exchange(other.bytes_read_, 0);
    }
    return *this;
}

GrowingFileReader::~GrowingFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

Expected<std::size_t> GrowingFileReader::fill() {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::make(os_error_text(errno));
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        bytes_read_ += end_;
        return end_;
    }
}

Status GrowingFileReader::read_line(std::string& line) {
    for (;;) {
        if (!has_buffered()) {
            Expected<std::size_t> got = fill();
            if (!got) return got.error();
            if (*got == 0) return ok_status();
        }
        const char* start = buffer_.data() + pos_;
        const std::size_t available = end_ - pos_;
        const void* feed = std::memchr(start, '\n', available);
        const std::size_t take =
            feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1
                            : available;
        line.append(start, take);
        pos_ += take;
        if (feed != nullptr) return ok_status();
    }
}

Expected<std::optional<std::uint64_t>> GrowingFileReader::regular_file_size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Error::make(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

Expected<bool> GrowingFileReader::nothing_follows() {
    if (has_buffered()) return false;
    Expected<std::size_t> got = fill();
    if (!got) return got.error();
    return *got == 0;
}

}  // namespace kestrine
