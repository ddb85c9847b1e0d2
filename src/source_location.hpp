// std::source_location for every compiler the engine is built with; include
// this instead of <source_location>. libstdc++ 12 defines the type only when
// the compiler offers __builtin_source_location, which clang 14 lacks; the
// library header then declares nothing and the fault helpers do not compile.
// Clang 14 does have the older call-site builtins, so this supplies the same
// type from those and marks the library header as already seen. A compiler
// that has the builtin gets the library's own type, untouched.
#pragma once

#if !defined(__clang__) || __has_builtin(__builtin_source_location)

#include <source_location>

#else

#define _GLIBCXX_SRCLOC 1  // the library header's include guard

#include <cstdint>

namespace std {

struct source_location {
    // constexpr, not consteval: clang 14 refuses a consteval call in a
    // default argument, which is exactly how the engine uses current().
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }

    constexpr source_location() noexcept = default;

    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
};

}  // namespace std

#endif
