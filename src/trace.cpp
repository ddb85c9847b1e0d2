#include "trace.hpp"

#include "console.hpp"
#include "error.hpp"
#include "fault.hpp"

#include <cstdlib>
#include <string>

namespace kestrine {

bool trace_enabled() {
    static const bool enabled = std::getenv("KESTRINE_TRACE") != nullptr;
    return enabled;
}

void trace_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    int err = 0;
    if (!write_stderr(text, &err)) fault("failed printing to stderr: " + os_error_text(err));
}

}  // namespace kestrine
