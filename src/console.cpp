#include "console.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace kestrine {

namespace {

bool write_all(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::mutex& stderr_lock() {
    static std::mutex m;
    return m;
}

std::mutex& stdout_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

bool write_stderr(std::string_view text) {
    std::lock_guard<std::mutex> lock(stderr_lock());
    return write_all(STDERR_FILENO, text);
}

bool write_stdout(std::string_view text) {
    std::lock_guard<std::mutex> lock(stdout_lock());
    return write_all(STDOUT_FILENO, text);
}

}  // namespace kestrine
