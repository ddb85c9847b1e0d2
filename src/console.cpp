#include "console.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace kestrine {

namespace {

// Returns 0, or the errno value of the failed write.
int write_all(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool locked_write(std::mutex& lock, int fd, std::string_view text, int* error) {
    int err;
    {
        std::lock_guard<std::mutex> guard(lock);
        err = write_all(fd, text);
    }
    if (err != 0 && error != nullptr) *error = err;
    return err == 0;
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
