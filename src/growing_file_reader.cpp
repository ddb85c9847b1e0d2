#include "growing_file_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrine {

Expected<GrowingFileReader> GrowingFileReader::open(const std::string& path) {
    // Opened without waiting: a named pipe that no writer has opened yet
    // would otherwise hold the open itself for as long as the writer stays
    // away, beyond every limit of the caller.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::make(os_error_text(errno));
    GrowingFileReader reader(fd, false);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Error::make(os_error_text(errno));
    reader.pipe_ = S_ISFIFO(st.st_mode);
    // Reads of a pipe must not wait for its writer either; everything else
    // is read as it always was.
    if (!reader.pipe_) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return Error::make(os_error_text(errno));
        }
    }
    return reader;
}

GrowingFileReader::GrowingFileReader(int fd, bool pipe)
    : fd_(fd), pipe_(pipe), buffer_(kBufferSize) {}

GrowingFileReader::GrowingFileReader(GrowingFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      pipe_(std::exchange(other.pipe_, false)),
      awaiting_writer_(std::exchange(other.awaiting_writer_, false)),
      buffer_(std::move(other.buffer_)),
      pos_(std::exchange(other.pos_, 0)),
      end_(std::exchange(other.end_, 0)),
      bytes_read_(std::exchange(other.bytes_read_, 0)) {}

GrowingFileReader& GrowingFileReader::operator=(GrowingFileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        pipe_ = std::exchange(other.pipe_, false);
        awaiting_writer_ = std::exchange(other.awaiting_writer_, false);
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
        pos_ = 0;
        end_ = 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            // An empty pipe that its writer still holds open.
            if (pipe_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                awaiting_writer_ = true;
                return std::size_t{0};
            }
            return Error::make(os_error_text(errno));
        }
        end_ = static_cast<std::size_t>(n);
        bytes_read_ += end_;
        awaiting_writer_ = n == 0 && pipe_ && !writer_hung_up();
        return end_;
    }
}

bool GrowingFileReader::writer_hung_up() const {
    // A pipe without a writer reads as empty both before its first writer
    // opens it and after the last one closed it; only the second is a
    // hang-up.
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLHUP) != 0;
}

Status GrowingFileReader::read_line(std::string& line, std::size_t most) {
    for (;;) {
        if (line.size() >= most) return ok_status();
        if (!has_buffered()) {
            Expected<std::size_t> got = fill();
            if (!got) return got.error();
            if (*got == 0) return ok_status();
        }
        const char* start = buffer_.data() + pos_;
        const std::size_t available = std::min(end_ - pos_, most - line.size());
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
