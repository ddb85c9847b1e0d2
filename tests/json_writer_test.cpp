/*
 * Checks the functions that write JSON scalars by appending their text to a string the caller
 * owns. Two helpers start from an empty string and return what was added. Reals are compared with
 * the exact text, and the finite ones are then read back, so the table tests both the notation and
 * that no precision is lost.
 */
#include "json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kestrine {
namespace {

std::string real_text(double x) {
    std::string out;
    json_write_real(out, x);
    return out;
}

std::string string_text(std::string_view s) {
    std::string out;
    json_write_string(out, s);
    return out;
}

TEST(JsonWriteReal, ShortestRoundTripText) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    // A whole number in the positional range keeps a `.0`. The text has as few digits as still
    // give the same double: 0.1 stays short, while 0.1 + 0.2 needs 17 digits.
    const Case cases[] = {
        {0.1, "0.1"},
        {0.5, "0.5"},
        {1.0, "1.0"},
        {25.0, "25.0"},
        {12.5, "12.5"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0012, "0.0012"},
        {0.083333, "0.083333"},
        // The positional range ends at 1e-5 below and 1e16 above.
        {1e-5, "0.00001"},
        {-1e-5, "-0.00001"},
        {9.99e-6, "9.99e-6"},
        {4e-6, "4e-6"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {1000000.0, "1000000.0"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.2345e20, "1.2345e20"},
        {123456789012345.6, "123456789012345.6"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(real_text(c.value), c.text) << c.text;
        // NaN and the infinities have no JSON number and are written as null, so there is nothing
        // to read back.
        if (std::isfinite(c.value)) {
            // The text must read back as the very same double (strtod, as
            // stod refuses the subnormal case).
            const double back = std::strtod(c.text, nullptr);
            // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
            EXPECT_EQ(back, c.value) << c.text;
        }
    }
}

TEST(JsonWriteString, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string in;
        const char* text;
    };
    // Control characters with a short escape use it; the others get four lowercase hex digits, so
    // 0x0b becomes 000b. The row that starts with a zero byte passes its length, or the string
    // would be empty.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x0b\x1a", "\"\\u000b\\u001a\""},
        // Solidus, DEL and non-ASCII text pass unchanged.
        {"a/b\x7f", "\"a/b\x7f\""},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\x9e", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\x9e\""},
    };
    for (const Case& c : cases) EXPECT_EQ(string_text(c.in), c.text) << c.text;
}

TEST(JsonWriteScalars, IntegersAndBooleans) {
    // All the calls share one string, which shows that each appends and leaves the earlier text
    // alone.
    std::string out;
    json_write_u64(out, 0);
    out += ',';
    json_write_u64(out, 18446744073709551615u);
    out += ',';
    json_write_bool(out, true);
    out += ',';
    json_write_bool(out, false);
    EXPECT_EQ(out, "0,18446744073709551615,true,false");
}

}  // namespace
}  // namespace kestrine
