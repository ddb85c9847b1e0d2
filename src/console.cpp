#include "console.hpp"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace kestrine {

namespace {

// Waits until the descriptor takes more: a caller running an event loop may
// have made the pipe it shares with the engine non-blocking, and a full pipe
// is a reader that has not caught up yet, not a failure. A closed or broken
// descriptor ends the wait as well, and the next write tells what happened.
bool wait_until_writable(int fd, int* error) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        if (::poll(&p, 1, -1) >= 0) return true;
        if (errno == EINTR) continue;
        if (error != nullptr) *error = errno;
        return false;
    }
}

}  // namespace

bool write_all_fd(int fd, std::string_view text, int* error) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                if (wait_until_writable(fd, error)) continue;
                return false;
            }
            if (error != nullptr) *error = err;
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
