#include "fault.hpp"

#include "backtrace.hpp"
#include "console.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace kestrine {

namespace {

constexpr const char* kNonStringPayload = "panic with non-string payload";

std::atomic<bool> g_hook_installed{false};

thread_local const char* t_thread_name = nullptr;

std::string thread_name() { return t_thread_name != nullptr ? t_thread_name : "<unnamed>"; }

}  // namespace

const char* InternalFault::what() const noexcept {
    return message_ ? message_->c_str() : kNonStringPayload;
}

void report_fault(const char* file, unsigned line, const std::optional<std::string>& message) {
    const std::string text = message ? *message : kNonStringPayload;
    const std::string location = std::string(file) + ":" + std::to_string(line);
    if (g_hook_installed.load(std::memory_order_acquire)) {
        write_stderr("kestrine-engine: internal panic at " + location + ": " + text + "\n");
        return;
    }
    // The default report, in force when KESTRINE_BACKTRACE is present (or
    // before the entry point installed the hook): the thread, the location,
    // the message and, when the variable is present and not "0", the stack.
    // One write, so that it cannot interleave with other lines.
    std::string report = "internal fault in thread '" + thread_name() + "' at " + location +
                         ":\n" + text + "\n";
    const char* stack = std::getenv("KESTRINE_BACKTRACE");
    if (stack != nullptr && std::string_view(stack) != "0") {
        report += "stack backtrace:\n" + capture_backtrace();
    }
    write_stderr(report);
}

void name_current_thread(const char* name) { t_thread_name = name; }

void install_panic_hook() {
    if (std::getenv("KESTRINE_BACKTRACE") == nullptr) {
        g_hook_installed.store(true, std::memory_order_release);
    }
}

[[noreturn]] void fault(std::string message, SourceLocation where) {
    report_fault(where.file_name(), where.line(), message);
    throw InternalFault(std::move(message), where.file_name(), where.line());
}

[[noreturn]] void fault_without_text(SourceLocation where) {
    report_fault(where.file_name(), where.line(), std::nullopt);
    throw InternalFault(std::nullopt, where.file_name(), where.line());
}

std::string fault_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const InternalFault& f) {
        return f.what();
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return kNonStringPayload;
    }
}

}  // namespace kestrine
