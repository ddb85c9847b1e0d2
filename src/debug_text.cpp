#include "debug_text.hpp"

#include "json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestrine {

namespace {

// The shortest digits in exponent form: "1.5e-5", "2e16".
std::string exponent_form(double x) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    std::string out(sci.substr(0, e_pos));
    out += 'e';
    std::string_view exp = sci.substr(e_pos + 1);
    bool negative = false;
    if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
        negative = exp.front() == '-';
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    if (negative) out += '-';
    out += exp;
    return out;
}

}  // namespace

std::string debug_real(double x) {
    const double a = std::fabs(x);
    // The JSON text already has the shortest digits and the ".0" rule; debug
    // text switches to the exponent form at 1e-4 rather than 1e-5.
    if (a != 0.0 && a < 1e-4) return exponent_form(x);
    return format_shortest_real(x);
}

std::string fixed_real(double x, int decimals) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // printf formats the exact binary value and breaks exact ties to even.
    const int n = std::snprintf(nullptr, 0, "%.*f", decimals, x);
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, x);
    return out;
}

std::string debug_bool(bool v) { return v ? "true" : "false"; }

std::string debug_u64(std::uint64_t v) { return std::to_string(v); }

std::string debug_optional_real(const std::optional<double>& v) {
    if (!v) return "None";
    return "Some(" + debug_real(*v) + ")";
}

DebugRecord::DebugRecord(std::string_view name) : text_(name) {}

DebugRecord& DebugRecord::field(std::string_view name, std::string_view value_text) {
    text_ += has_fields_ ? ", " : " { ";
    text_ += name;
    text_ += ": ";
    text_ += value_text;
    has_fields_ = true;
    return *this;
}

std::string DebugRecord::finish() {
    if (has_fields_) text_ += " }";
    return std::move(text_);
}

DebugList& DebugList::item(std::string_view value_text) {
    if (has_items_) text_ += ", ";
    text_ += value_text;
    has_items_ = true;
    return *this;
}

std::string DebugList::finish() {
    text_ += ']';
    return std::move(text_);
}

}  // namespace kestrine
