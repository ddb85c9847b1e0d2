/*
 * Validates UTF-8 by its lead bytes: each one fixes the sequence's length and its second byte's
 * range, and the whole-string check hops from sequence to sequence by that length.
 */
#include "utf8.hpp"

namespace kestrine {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    if (i >= n) return 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t len;
    // The second byte's range excludes overlong forms (E0, F0), surrogates
    // (ED) and code points above U+10FFFF (F4).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte (80 to BF), C0 and C1 (overlong forms only) and F5 to FF start
        // no sequence.
        return 0;
    }
    // Keeps the reads below inside `s`; the subtraction cannot wrap, as i < n here. E2 82 at the
    // end leaves 2 bytes of 3, so 0.
    if (n - i < len) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return len;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace kestrine
