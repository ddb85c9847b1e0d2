/*
 * Checks a JSON reader that is asked for one type of value at a time, mostly through the message
 * of the error it throws. A test builds a reader on a text, makes a call and compares the outcome;
 * read_error turns a thrown JsonReadError into its message and success into an empty string, so a
 * plain comparison covers both. The expected messages include line and column, so the tables also
 * fix where the reader stands when it gives up. A change in how far it reads before refusing a
 * value will show up here.
 */
#include "json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kestrine {
namespace {

// The message of the reading error that `read` throws, or "" when it reads.
template <class F>
std::string read_error(F&& read) {
    // Only JsonReadError is caught. An exception of another type passes through to the test
    // framework instead of being taken for a reading error.
    try {
        read();
    } catch (const JsonReadError& e) {
        return e.message();
    }
    return "";
}

std::string skip_error(const std::string& json) {
    return read_error([&] {
        JsonReader r(json);
        r.skip_value();
        // skip_value stops after one value, so text left over, as in `1 2`, is noticed by this
        // call.
        r.expect_end();
    });
}

TEST(JsonReaderSyntax, MessagesCarryTheirPosition) {
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[x]", "expected value at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"trux", "invalid literal at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00\"", "lone surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"1 2", "trailing characters at line 1 column 3"},
        // A multi-byte character counts as one column.
        {"\"\xc3\xa9\" x", "trailing characters at line 1 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(skip_error(c.json), c.message) << c.json;
}

TEST(JsonReaderSkip, AcceptsEveryKindOfValue) {
    EXPECT_EQ(skip_error(" {\"a\":[1,-2.5e-3,true,false,null,{},[],{\"b\":\"\\u00e9\"}],\"c\":{}} "), "");
}

TEST(JsonReaderSkip, DeepNestingNeedsNoCallStack) {
    // A reader that called itself once per level would exhaust the call stack at such a depth and
    // take the whole test program down. Lists and objects are tried separately because both can
    // nest.
    const std::size_t depth = 1000000;
    const std::string balanced = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(skip_error(balanced), "");
    const std::string objects = [&] {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += "{\"k\":";
        s += "0";
        s += std::string(depth, '}');
        return s;
    }();
    EXPECT_EQ(skip_error(objects), "");
    // With no closing bracket the text ends inside the innermost list, so the column equals the
    // number of brackets.
    EXPECT_EQ(skip_error(std::string(depth, '[')),
              "EOF while parsing a list at line 1 column " + std::to_string(depth));
}

TEST(JsonReaderString, ResolvesEscapes) {
    // The surrogate escapes d83d and de00 must join into one four-byte character. The escaped zero
    // stays in the string, so the expected value is built with explicit lengths: 14 bytes, then a
    // zero byte, then the euro sign, which arrives unescaped.
    JsonReader r("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\u0000\xe2\x82\xac\"");
    EXPECT_EQ(r.read_string("a string"),
              std::string("\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80", 14) + std::string(1, '\0') +
                  "\xe2\x82\xac");
}

TEST(JsonReaderNumber, ReadsRealsCorrectlyRounded) {
    struct Case {
        std::string json;
        double value;
    };
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one below. A
    // number too small for a double becomes zero without an error, while one too large is refused,
    // as 1e400 further down shows.
    const Case cases[] = {
        {"1", 1.0},
        {"0.1", 0.1},
        {"1E2", 100.0},
        {"-2.5e-3", -0.0025},
        {"123456789012345678901", 123456789012345678901.0},
        {"9007199254740993", 9007199254740992.0},  // the nearest double, ties to even
        {"1e-400", 0.0},
    };
    for (const auto& c : cases) {
        JsonReader r(c.json);
        EXPECT_EQ(r.read_f64(), c.value) << c.json;
    }
    // -0.0 compares equal to 0.0, so the sign bit has to be looked at to see that the minus was
    // kept.
    JsonReader minus_zero("-0");
    EXPECT_TRUE(std::signbit(minus_zero.read_f64()));
    EXPECT_EQ(read_error([] { JsonReader("1e400").read_f64(); }),
              "number out of range at line 1 column 5");
}

TEST(JsonReaderNumber, UnsignedThirtyTwoBits) {
    JsonReader max("4294967295");
    EXPECT_EQ(max.read_u32(), 4294967295u);
    struct Case {
        std::string json;
        std::string message;
    };
    // A whole number outside the range is a bad value, while a fraction or an exponent makes it a
    // bad type, even in 1e0, which equals 1. The number is quoted as it was written, so 23 digits
    // that overflow even 64 bits still appear in full.
    const Case cases[] = {
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"99999999999999999999999", "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 23"},
        {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
        {"1e0", "invalid type: floating point `1e0`, expected u32 at line 1 column 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error([&] { JsonReader(c.json).read_u32(); }), c.message) << c.json;
    }
}

TEST(JsonReaderTypes, NamesWhatWasFound) {
    struct Case {
        std::string json;
        std::string message;
    };
    // A scalar is reported at its last character, the closing quote included, but a map or
    // sequence at its opening bracket: two spaces and a brace give column 3. A quote inside a
    // string value is escaped again in the message.
    const Case cases[] = {
        {"\"0.5\"", "invalid type: string \"0.5\", expected f64 at line 1 column 5"},
        {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected f64 at line 1 column 6"},
        {"true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
        {"null", "invalid type: null, expected f64 at line 1 column 4"},
        {"  {\"a\":1}", "invalid type: map, expected f64 at line 1 column 3"},
        {"[1]", "invalid type: sequence, expected f64 at line 1 column 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error([&] { JsonReader(c.json).read_f64(); }), c.message) << c.json;
    }
    // The wording after "expected" belongs to the reader that was called; read_string takes it
    // from its caller.
    EXPECT_EQ(read_error([] { JsonReader("-7").read_bool(); }),
              "invalid type: integer `-7`, expected a boolean at line 1 column 2");
    EXPECT_EQ(read_error([] { JsonReader("1.5").read_string("a string"); }),
              "invalid type: floating point `1.5`, expected a string at line 1 column 3");
}

// A value quoted in a message is cut to its first 64 characters and an
// ellipsis, on a character boundary; the position still counts the whole
// value, and a fault after the cut is still found.
TEST(JsonReaderTypes, QuotesAnExcerptOfALongValue) {
    // The fill constructor of std::string repeats a single char, so multi-byte characters and
    // whole escapes need this helper.
    const auto repeat = [](std::string_view piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    const std::string a63 = std::string(63, 'a');
    const std::string a64 = std::string(64, 'a');
    const std::string e = "\u00e9";       // two bytes
    const std::string clef = "\U0001d11e";  // four bytes
    struct Case {
        std::string name;
        std::string json;
        std::string message;
    };
    // The column covers the whole value and both quotes: 63 letters, 10 two-byte characters and 2
    // quotes make 75. An escape counts in the column by its source text, so 70 escaped quotes take
    // 140 columns plus 2, while the excerpt still holds 64 of them.
    const Case cases[] = {
        {"64 characters", "\"" + a64 + "\"",
         "invalid type: string \"" + a64 + "\", expected f64 at line 1 column 66"},
        {"65 characters", "\"" + a64 + "b\"",
         "invalid type: string \"" + a64 + "\u2026\", expected f64 at line 1 column 67"},
        {"a million characters", "\"" + std::string(1000000, 'a') + "\"",
         "invalid type: string \"" + a64 + "\u2026\", expected f64 at line 1 column 1000002"},
        {"a two-byte character at the cut", "\"" + a63 + repeat(e, 10) + "\"",
         "invalid type: string \"" + a63 + e + "\u2026\", expected f64 at line 1 column 75"},
        {"a four-byte character at the cut", "\"" + a63 + repeat(clef, 300) + "\"",
         "invalid type: string \"" + a63 + clef + "\u2026\", expected f64 at line 1 column 365"},
        // Sixty-five characters of four bytes each: what is kept of the
        // value must still hold the sixty-fifth.
        {"65 four-byte characters", "\"" + repeat(clef, 65) + "\"",
         "invalid type: string \"" + repeat(clef, 64) + "\u2026\", expected f64 at line 1 column 67"},
        // Characters of the value are counted, not those of its escapes.
        {"escaped quotes", "\"" + repeat("\\\"", 70) + "\"",
         "invalid type: string \"" + repeat("\\\"", 64) + "\u2026\", expected f64 at line 1 column 142"},
        {"hex escapes", "\"" + repeat("\\u00e9", 70) + "\"",
         "invalid type: string \"" + repeat(e, 64) + "\u2026\", expected f64 at line 1 column 422"},
        {"a fault far behind the cut", "\"" + std::string(5000, 'a') + "\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5002"},
        {"a long integer", std::string(100, '7'),
         "invalid type: integer `" + std::string(64, '7') + "\u2026`, expected f64 at line 1 column 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The f64 reader takes numbers, so the number rows ask for a string.
        const bool number = c.json.front() != '"';
        const std::string message = read_error([&] {
            JsonReader r(c.json);
            // Passing f64 as the wording lets the number rows share the ending that the string
            // rows get from read_f64.
            if (number) {
                r.read_string("f64");
            } else {
                r.read_f64();
            }
        });
        EXPECT_EQ(message, c.message);
    }
    // The point counts towards the excerpt: `1.` and 62 zeros are the 64 characters kept, and the
    // column still covers all 102.
    EXPECT_EQ(read_error([] { JsonReader("1." + std::string(100, '0')).read_bool(); }),
              "invalid type: floating point `1." + std::string(62, '0') +
                  "\u2026`, expected a boolean at line 1 column 102");
    // A number out of range is cut in the same way as a value of the wrong type.
    EXPECT_EQ(read_error([] { JsonReader(std::string(100, '9')).read_u32(); }),
              "invalid value: integer `" + std::string(64, '9') +
                  "\u2026`, expected u32 at line 1 column 100");
}

}  // namespace
}  // namespace kestrine
