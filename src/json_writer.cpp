/*
 * Appends JSON scalars to a caller's string and lays out doubles as short text. json_write_real
 * turns non-finite values away and hands the rest to format_shortest_real, which takes the
 * shortest round-trip digits from std::to_chars and places the point anew. The functions share no
 * state and add no commas or brackets; the caller supplies those.
 */
#include "json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrine {

void json_write_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
        // pass the c < 0x20 test and be escaped.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string format_shortest_real(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    // atoi needs a terminated string, which the view into buf is not. It accepts the sign, so
    // "+16" gives 16 and "-05" gives -5.
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int n = static_cast<int>(digits.size());
    const int p = exponent + 1;  // position of the point after the first digit
    // With digits "125", 1250 has p = 4 and n = 3 and becomes "1250.0"; 12.5 has p = 2 and becomes
    // "12.5". Zero arrives as "0e+00", so p = 1 gives "0.0".
    if (p > 0 && p <= 16) {
        if (n <= p) {
            out += digits;
            out.append(static_cast<std::size_t>(p - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(p));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(p));
        }
    } else if (p > -5 && p <= 0) {
        // 1e-5 has p = -4, so four zeros follow the point: 0.00001.
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(p - 1);
    }
    return out;
}

void json_write_real(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    out += format_shortest_real(x);
}

void json_write_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }

void json_write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

}  // namespace kestrine
