// Error values: a message plus the ordered chain of the causes beneath it.
// Failures that a caller can report are returned as values (Expected<T>);
// broken invariants are internal faults instead (fault.hpp).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrine {

enum class ErrorKind {
    Generic,
    // The follow-mode wait for the next preview record timed out.
    PublisherIdle,
};

struct Error {
    std::string message;
    std::vector<std::string> causes;  // outermost first
    ErrorKind kind = ErrorKind::Generic;
    std::optional<std::string> backtrace;  // captured when stack traces are on

    // Creates an error and captures a stack trace when traces are switched on.
    static Error make(std::string message, ErrorKind kind = ErrorKind::Generic);
    // Creates an error whose only cause is `cause` (an operating-system or
    // decoder message, say).
    static Error with_cause(std::string message, std::string cause);

    // Wraps this error under a new context message: the old message becomes
    // the first cause. The kind stays recognisable through the wrap.
    Error context(std::string outer) const;

    // The message followed by every cause, each preceded by ": ".
    std::string joined() const;
};

// The operating system's text for an errno value, as it appears as a cause.
std::string os_error_text(int errnum);

// The one error kind of its own that the engine tests for.
Error publisher_idle_error();

template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    Error& error() { return std::get<1>(v_); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

struct Unit {};
using Status = Expected<Unit>;
inline Status ok_status() { return Unit{}; }

// Whether error values capture stack traces; decided once per process, on
// the first call, by the first of KESTRINE_LIB_BACKTRACE and
// KESTRINE_BACKTRACE that holds valid UTF-8 text: any value but "0" is on.
bool error_backtraces_enabled();

// The multi-line exit report of a run that ended with `error`, ending with a
// line feed.
std::string exit_report(const Error& error);

}  // namespace kestrine
