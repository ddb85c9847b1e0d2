// Whole-line writes to the standard streams. Every line goes out in one write
// under a process-wide lock, so lines of parallel workers never interleave.
#pragma once

#include <string_view>

namespace kestrine {

// Writes `text` to standard error as one piece; returns false on failure.
bool write_stderr(std::string_view text);

// Writes `text` to standard output as one piece and flushes; returns false on
// failure.
bool write_stdout(std::string_view text);

}  // namespace kestrine
