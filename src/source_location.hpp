// Where in the engine's source a fault was raised: its file and line, taken
// at the call of a function whose default argument is current(). The engine's
// own type, not the standard library's: clang before 16 cannot use that one
// (libstdc++ 12 declares it only when the compiler offers
// __builtin_source_location, which clang 14 lacks, and clang 15 evaluates
// the consteval current() of a default argument where the argument is
// declared, not at the call). The call-site builtins below work the same in
// every compiler the engine is built with.
#pragma once

#include <cstdint>

namespace kestrine {

class SourceLocation {
public:
    // constexpr, not consteval: clang before 16 refuses (14) or misplaces
    // (15) a consteval call in a default argument, which is exactly how the
    // engine uses current().
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.line_ = line;
        return where;
    }

    constexpr SourceLocation() noexcept = default;

    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr const char* file_name() const noexcept { return file_; }

private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
};

}  // namespace kestrine
