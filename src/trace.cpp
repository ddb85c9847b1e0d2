#include "trace.hpp"

#include "console.hpp"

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
    // Trace lines are diagnostics: a line that cannot be written is lost,
    // and the photo's detection goes on as if tracing were off.
    (void)write_stderr(text);
}

}  // namespace kestrine
