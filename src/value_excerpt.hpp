// How a message quotes a value it was given: its first characters, cut on a
// character boundary, and an ellipsis when the value goes on. A value can be
// as long as the input that carried it (hundreds of megabytes of one JSON
// string); the message that names it stays a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrine {

inline constexpr std::size_t kExcerptCharacters = 64;

// A prefix of whole characters at least this long decides the excerpt as the
// whole value would: it holds more than kExcerptCharacters characters. A
// reader can keep this many bytes of a value and drop the rest.
inline constexpr std::size_t kExcerptDecidingBytes = 4 * (kExcerptCharacters + 1);

// The first kExcerptCharacters characters of the UTF-8 text `value` followed
// by "…" when more follow; otherwise the whole value. The cut never falls
// inside a character's sequence of bytes.
std::string value_excerpt(std::string_view value);

}  // namespace kestrine
