// The process-wide trace switch and the writer of trace lines.
#pragma once

#include <string_view>

namespace kestrine {

// True when KESTRINE_TRACE is present in the environment, whatever its value.
// Computed once per process; safe from any thread.
bool trace_enabled();

// Writes one trace line (a line feed is appended) to standard error, whole
// (see write_stderr): a full standard error is waited for like any other.
// A line that cannot be written (standard error closed or failing) is lost;
// it never changes a result.
void trace_line(std::string_view line);

}  // namespace kestrine
