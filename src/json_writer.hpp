// Primitives of the engine's compact JSON output: the results document, the
// progress file and every other JSON text the engine writes use these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrine {

// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r
// for those controls, \u00xx (lower-case hex) for the other controls below
// 0x20, everything else (0x7F and non-ASCII included) unchanged.
void json_write_string(std::string& out, std::string_view s);

// Appends a real in the shortest form that reads back to the same double:
// positional for 1e-5 <= |x| < 1e16 (".0" on whole numbers), otherwise the
// exponent form without a plus sign (1e16, 1.5e-7); NaN and infinities as
// null.
void json_write_real(std::string& out, double x);

void json_write_u64(std::string& out, std::uint64_t v);
void json_write_bool(std::string& out, bool v);

// The real's text as json_write_real writes it, without the null case
// (non-finite values give "NaN", "inf" or "-inf"); used by trace text too.
std::string format_shortest_real(double x);

}  // namespace kestrine
