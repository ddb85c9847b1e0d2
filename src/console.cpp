#include "console.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace kestrine {

bool write_all_fd(int fd, std::string_view text, int* error) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error != nullptr) *error = errno;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

bool locked_write(std::mutex& lock, int fd, std::string_view text, int* error) {
    std::lock_guard<std::mutex> guard(lock);
    return write_all_fd(fd, text, error);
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

bool write_stderr(std::string_view text, int* error) {
    return locked_write(stderr_lock(), STDERR_FILENO, text, error);
}

bool write_stdout(std::string_view text, int* error) {
    return locked_write(stdout_lock(), STDOUT_FILENO, text, error);
}

}  // namespace kestrine
