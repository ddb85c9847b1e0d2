// Internal faults: broken invariants (an index out of range, a lock left
// behind by a failed holder). They are not error values. `fault` reports the
// fault line at once on standard error and throws InternalFault; inside a
// photo's detection the per-photo job turns it into a failed result, anywhere
// else the process ends with status 101.
#pragma once

#include "source_location.hpp"

#include <exception>
#include <optional>
#include <string>

namespace kestrine {

class InternalFault : public std::exception {
public:
    InternalFault(std::optional<std::string> message, std::string file, unsigned line)
        : message_(std::move(message)), file_(std::move(file)), line_(line) {}

    // The fault's text, or "panic with non-string payload" when it has none.
    const char* what() const noexcept override;
    const std::optional<std::string>& message() const { return message_; }
    const std::string& file() const { return file_; }
    unsigned line() const { return line_; }

private:
    std::optional<std::string> message_;
    std::string file_;
    unsigned line_;
};

// Reports and throws an internal fault located at the caller.
[[noreturn]] void fault(std::string message,
                        SourceLocation where = SourceLocation::current());

// Reports and throws an internal fault that carries no text.
[[noreturn]] void fault_without_text(SourceLocation where = SourceLocation::current());

// Writes the fault report for one fault: the engine's own line, or the
// default report when KESTRINE_BACKTRACE is present in the environment.
void report_fault(const char* file, unsigned line, const std::optional<std::string>& message);

// Names the calling thread in fault reports (`name` must outlive the
// thread). Kept inside the engine: on Linux, renaming the main thread at the
// system level would rename the whole process as tools like ps show it.
void name_current_thread(const char* name);

// Installs the engine's fault line (done by the entry point before anything
// else; without it faults use the default report).
void install_panic_hook();

// The text a caught exception stands for as a fault: the fault's message, a
// standard exception's what(), or "panic with non-string payload".
std::string fault_text(const std::exception_ptr& e);

}  // namespace kestrine
