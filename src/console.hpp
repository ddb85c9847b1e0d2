// Whole-line writes to the standard streams. Every line goes out under a
// process-wide lock, in as many writes as the descriptor takes to accept all
// of it, so lines of parallel workers never interleave.
#pragma once

#include <string_view>

namespace kestrine {

// Writes all of `text` to the descriptor, retrying interrupted and partial
// writes and waiting while a non-blocking descriptor is full, without any
// lock. Returns false on failure and then stores the
// errno value in `*error` when it is given.
bool write_all_fd(int fd, std::string_view text, int* error = nullptr);

// Writes all of `text` to standard error (write_all_fd) holding the
// standard-error lock; returns false on failure and then stores the errno
// value in `*error` when it is given.
bool write_stderr(std::string_view text, int* error = nullptr);

// Writes all of `text` to standard output (write_all_fd) holding the
// standard-output lock; the stream is unbuffered, so a successful return
// means the text was handed to the operating system. Returns false on
// failure and then stores the errno value in `*error` when it is given.
bool write_stdout(std::string_view text, int* error = nullptr);

}  // namespace kestrine
