// UTF-8 validation of byte strings: the manifest text, the JSON strings read
// from a byte buffer, the command-line arguments and environment values the
// engine uses. Strict: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrine {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at byte `i`
// of `s`, or 0 when the bytes there are not one (also when `s` ends inside
// the sequence).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

}  // namespace kestrine
