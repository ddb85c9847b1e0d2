/*
 * Builds error values, wraps them in outer messages and prints them. Causes are kept outermost
 * first, and joined and exit_report both rely on that order. A stack trace is taken where an error
 * is made, if traces are on, and is carried along unchanged when the error is wrapped.
 */
#include "error.hpp"

#include "backtrace.hpp"
#include "utf8.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kestrine {

namespace {

// A variable decides only when present with a value that is valid UTF-8
// text; a value of other bytes leaves the decision to the next variable.
std::optional<bool> decide(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    // An empty value is not "0" and therefore switches traces on.
    return std::string_view(v) != "0";
}

}  // namespace

bool error_backtraces_enabled() {
    static const bool enabled = [] {
        // A "0" here is a decision too: it turns traces off even when the second variable says
        // "1".
        if (auto d = decide("KESTRINE_LIB_BACKTRACE")) return *d;
        if (auto d = decide("KESTRINE_BACKTRACE")) return *d;
        return false;
    }();
    return enabled;
}

Error Error::make(std::string message, ErrorKind kind) {
    Error e;
    e.message = std::move(message);
    e.kind = kind;
    if (error_backtraces_enabled()) e.backtrace = capture_backtrace();
    return e;
}

Error Error::with_cause(std::string message, std::string cause) {
    Error e = make(std::move(message));
    e.causes.push_back(std::move(cause));
    return e;
}

Error Error::context(std::string outer) const {
    // Built without make, which would capture a new trace here instead of keeping the one from
    // where the error arose.
    Error e;
    e.message = std::move(outer);
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(message);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    e.kind = kind;
    e.backtrace = backtrace;
    return e;
}

std::string Error::joined() const {
    std::string s = message;
    for (const auto& c : causes) {
        s += ": ";
        s += c;
    }
    return s;
}

std::string os_error_text(int errnum) {
    char buf[256];
    // The GNU strerror_r returns its text, which need not be in `buf`.
    return ::strerror_r(errnum, buf, sizeof buf);
}

Error publisher_idle_error() {
    return Error::make("timed out waiting for previews", ErrorKind::PublisherIdle);
}

namespace {

void append_indented(std::string& out, const std::string& text, const std::string& indent) {
    for (char c : text) {
        out += c;
        // Indents the lines after a break, so a cause of several lines stays aligned under its
        // first.
        if (c == '\n') out += indent;
    }
}

}  // namespace

std::string exit_report(const Error& error) {
    std::string out = "Error: " + error.message;
    if (!error.causes.empty()) {
        out += "\n\nCaused by:";
        if (error.causes.size() == 1) {
            out += "\n    ";
            append_indented(out, error.causes[0], "    ");
        } else {
            for (std::size_t i = 0; i < error.causes.size(); ++i) {
                char prefix[32];
                // For i = 0 this gives four spaces, "0" and ": ", seven characters after the line
                // break, which is the width of the indent passed below.
                std::snprintf(prefix, sizeof prefix, "\n%5zu: ", i);
                out += prefix;
                append_indented(out, error.causes[i], "       ");
            }
        }
    }
    if (error.backtrace) {
        std::string trace = *error.backtrace;
        while (!trace.empty() && std::isspace(static_cast<unsigned char>(trace.back()))) trace.pop_back();
        out += "\n\nStack backtrace:\n";
        out += trace;
    }
    out += '\n';
    return out;
}

}  // namespace kestrine
