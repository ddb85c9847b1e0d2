// std::source_location for every compiler the engine is built with; include
// this instead of <source_location>. Clang before 16 cannot use the library's
// type: libstdc++ 12 defines it only when the compiler offers
// __builtin_source_location, which clang 14 lacks (the header then declares
// nothing), and clang 15 evaluates the consteval current() of a default
// argument where the argument is declared, not at the call, so that every
// fault would point at the header that declares the fault helper. Both have
// the older call-site builtins, so this supplies the same type from those and
// marks the library header as already seen. Other compilers get the
// library's own type, untouched.
#pragma once

#if !defined(__clang__) || __clang_major__ >= 16

#include <source_location>

#else

#define _GLIBCXX_SRCLOC 1  // the library header's include guard

#include <cstdint>

namespace std {

struct source_location {
    // constexpr, not consteval: clang before 16 refuses (14) or misplaces
    // (15) a consteval call in a default argument, which is exactly how the
    // engine uses current().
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
