// The debug text of values in trace lines: reals in their shortest
// round-trip form (".0" on whole numbers, exponent form below 1e-4 and from
// 1e16 on), fixed-point reals with a given number of decimals, optional
// values as Some(..) or None, lists as [a, b] and records as
// `Name { field: value, ... }`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

// Shortest text that reads back to the same double; whole numbers end in
// ".0"; non-zero magnitudes below 1e-4 or from 1e16 on take the exponent
// form without a plus sign (5e-5, 1.5e16); "NaN", "inf", "-inf".
std::string debug_real(double x);

// Fixed-point text with `decimals` digits after the point, the exact binary
// value rounded to nearest with ties to even (0.125 -> "0.12"); the sign of
// a negative zero is kept; "NaN", "inf", "-inf" for the non-finite values.
std::string fixed_real(double x, int decimals);

std::string debug_bool(bool v);
std::string debug_u64(std::uint64_t v);

// "Some(<real>)" or "None".
std::string debug_optional_real(const std::optional<double>& v);

// Builds `Name { a: 1, b: 2.0 }`; a record without fields is just its name.
class DebugRecord {
public:
    explicit DebugRecord(std::string_view name);
    DebugRecord& field(std::string_view name, std::string_view value_text);
    std::string finish();

private:
    std::string text_;
    bool has_fields_ = false;
};

// Builds `[a, b, c]` from the items' texts.
class DebugList {
public:
    DebugList& item(std::string_view value_text);
    std::string finish();

private:
    std::string text_ = "[";
    bool has_items_ = false;
};

}  // namespace kestrine
