/*
 * Turns up to 64 stack frames into numbered lines of text.
 */
#include "backtrace.hpp"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace kestrine {

std::string capture_backtrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        char index[16];
        std::snprintf(index, sizeof index, "%4d: ", i);
        out += index;
        out += symbols != nullptr ? symbols[i] : "<unknown>";
        out += '\n';
    }
    // The strings share one allocation, so one free releases them all; a null pointer is fine
    // here.
    std::free(symbols);
    return out;
}

}  // namespace kestrine
