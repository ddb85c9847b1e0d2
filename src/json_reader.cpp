/*
 * Reads JSON text in one pass with a cursor, pos_, over in_, and builds no tree: the caller asks
 * for the value it expects and gets it directly. Objects and arrays are walked in a fixed order:
 * first_key or first_element just after the opening bracket, then next_key or next_element after
 * each value until one returns false, with expect_colon between a key and its value. read_record
 * and read_array run these loops and call back for the contents, while skip_value walks values
 * nobody asked for. Failures go through fail_here, which turns the cursor into a line and column
 * and throws JsonReadError.
 */
#include "json_reader.hpp"

#include "json_writer.hpp"
#include "utf8.hpp"
#include "value_excerpt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kestrine {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit; read_hex4 relies on that to refuse the escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as one to four bytes, e.g. 0xE9 becomes 0xC3 0xA9. It does not check for
// surrogates; read_hex_escape has ruled them out or combined them before it calls.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Converts a number that the grammar already accepted. Correctly rounded;
// a magnitude beyond the largest double is an error, one below the smallest
// subnormal reads as zero of its sign.
bool number_to_double(std::string_view text, double& out) {
    auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    if (res.ec == std::errc()) return true;
    // from_chars leaves `out` untouched when the value over- or underflows;
    // strtod tells the two apart (the engine never changes the C locale).
    const std::string copy(text);
    // strtod needs a terminated string, hence the copy. "1e400" gives infinity and is refused;
    // "-1e-400" gives -0.0 and is accepted.
    const double v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
    out = v;
    return true;
}

}  // namespace

std::size_t match_record_field(const RecordShape& shape, std::string_view key) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].key == key) return i;
    }
    // The number of fields stands for "no such field", so a caller must compare the result with it
    // before using it as an index.
    return shape.fields.size();
}

// ---- errors -------------------------------------------------------------

void JsonReader::fail_here(std::string_view message) const {
    // Position of the last byte read: the line and the number of characters
    // read on it (UTF-8 continuation bytes do not start a character).
    const std::size_t end = pos_ < in_.size() ? pos_ : in_.size();
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(in_[i]);
        if (c == '\n') {
            ++line;
            column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    std::string text(message);
    text += " at line " + std::to_string(line) + " column " + std::to_string(column);
    throw JsonReadError(std::move(text));
}

// Reports the position of the byte about to be read instead of the last one read. It advances a
// copy, so this reader's cursor stays put; at the end of the input there is nothing to step over
// and the position is that of fail_here.
void JsonReader::fail_at_next(std::string_view message) const {
    JsonReader at(*this);
    if (!at.at_end()) ++at.pos_;
    at.fail_here(message);
}

void JsonReader::fail_invalid_type(std::string_view expected) {
    // This has to be settled before describe_next_value runs, because that call consumes a scalar
    // but leaves a container's bracket unread. A container is therefore reported at its bracket
    // and a scalar at its last byte. A malformed scalar fails inside the description with its own
    // syntax error instead.
    const bool container = !at_end() && (next() == '{' || next() == '[');
    const std::string found = describe_next_value();
    const std::string message = "invalid type: " + found + ", expected " + std::string(expected);
    if (container) fail_at_next(message);
    fail_here(message);
}

// Expects the number to have been consumed already, so the reported column is that of its last
// digit.
void JsonReader::fail_invalid_value(const NumberToken& number, std::string_view expected) const {
    fail_here("invalid value: integer `" + value_excerpt(number.text) + "`, expected " +
              std::string(expected));
}

// ---- structure ----------------------------------------------------------

bool JsonReader::skip_space() {
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
    return pos_ < in_.size();
}

// Call it with the cursor just past the opening brace. False means the object was empty and its
// closing brace is consumed; true means the key is in `key` and the colon comes next.
bool JsonReader::first_key(std::string& key) {
    if (!skip_space()) fail_here("EOF while parsing an object");
    if (next() == '}') {
        ++pos_;
        return false;
    }
    if (next() != '"') fail_at_next("key must be a string");
    key.clear();
    read_string_into(key);
    return true;
}

// Call it once the previous member's value is fully consumed. The comma is taken first, so that a
// closing brace right after it can be told apart as a trailing comma.
bool JsonReader::next_key(std::string& key) {
    if (!skip_space()) fail_here("EOF while parsing an object");
    if (next() == '}') {
        ++pos_;
        return false;
    }
    if (next() != ',') fail_at_next("expected `,` or `}`");
    ++pos_;
    if (!skip_space()) fail_here("EOF while parsing an object");
    if (next() == '}') fail_at_next("trailing comma");
    if (next() != '"') fail_at_next("key must be a string");
    key.clear();
    read_string_into(key);
    return true;
}

void JsonReader::expect_colon() {
    if (!skip_space()) fail_here("EOF while parsing an object");
    if (next() != ':') fail_at_next("expected `:`");
    ++pos_;
}

bool JsonReader::first_element() {
    if (!skip_space()) fail_here("EOF while parsing a list");
    if (next() == ']') {
        ++pos_;
        return false;
    }
    // Nothing but space has been consumed here, and the next byte may not even start a value;
    // whatever reads the element has to report that.
    return true;
}

bool JsonReader::next_element() {
    if (!skip_space()) fail_here("EOF while parsing a list");
    if (next() == ']') {
        ++pos_;
        return false;
    }
    if (next() != ',') fail_at_next("expected `,` or `]`");
    ++pos_;
    // If the input ends after the comma, this still returns true and leaves the end of input to
    // the code that reads the element.
    if (skip_space() && next() == ']') fail_at_next("trailing comma");
    return true;
}

// Used once a record given as an array has all its fields, when only the closing bracket may
// follow. For a record of two fields, "[1,2,]" is a trailing comma and "[1,2,3]" is trailing
// characters, reported at the 3.
void JsonReader::close_record_array() {
    if (!skip_space()) fail_here("EOF while parsing a list");
    if (next() == ']') {
        ++pos_;
        return;
    }
    if (next() == ',') {
        ++pos_;
        if (!skip_space()) fail_here("EOF while parsing a list");
        if (next() == ']') fail_at_next("trailing comma");
    }
    fail_at_next("trailing characters");
}

void JsonReader::expect_end() {
    if (skip_space()) fail_at_next("trailing characters");
}

// ---- records ------------------------------------------------------------

void JsonReader::read_record(const RecordShape& shape,
                             const std::function<void(std::size_t)>& read_field) {
    if (!skip_space()) fail_here("EOF while parsing a value");
    const std::size_t n = shape.fields.size();
    if (next() == '{') {
        ++pos_;
        std::vector<bool> given(n, false);
        std::string key;
        for (bool more = first_key(key); more; more = next_key(key)) {
            const std::size_t field = match_record_field(shape, key);
            // The test against n comes first because given has no entry for an unknown key.
            // Unknown keys may therefore repeat, while a known one may not.
            if (field < n && given[field]) fail_here("duplicate field `" + value_excerpt(key) + "`");
            expect_colon();
            if (field == n) {
                skip_value();
                continue;
            }
            // The callback must consume exactly one value; the cursor has to stand on a comma or
            // closing brace when next_key runs.
            read_field(field);
            given[field] = true;
        }
        // Runs after the closing brace, so a missing field is reported there, and the first one in
        // the shape's order is the one named.
        for (std::size_t i = 0; i < n; ++i) {
            if (shape.fields[i].required && !given[i]) {
                fail_here("missing field `" + std::string(shape.fields[i].key) + "`");
            }
        }
        return;
    }
    if (next() == '[') {
        ++pos_;
        std::size_t count = 0;
        for (bool more = first_element(); more; more = next_element()) {
            read_field(count);
            ++count;
            // Once the last field is read, close_record_array consumes the closing bracket itself,
            // so the loop must be left without another next_element call.
            if (count == n) {
                close_record_array();
                break;
            }
        }
        // The length reported is the index of the first absent field that an array must give, not
        // the number of elements read. With three fields, one element read and only the last field
        // required, the message says "invalid length 2".
        for (std::size_t i = count; i < n; ++i) {
            if (shape.fields[i].required_in_array) {
                fail_here("invalid length " + std::to_string(i) + ", expected " +
                          std::string(shape.expected) + " with " + std::to_string(n) +
                          (n == 1 ? " element" : " elements"));
            }
        }
        return;
    }
    fail_invalid_type(shape.expected);
}

void JsonReader::read_array(std::string_view expected, const std::function<void()>& read_element) {
    if (!skip_space()) fail_here("EOF while parsing a value");
    if (next() != '[') fail_invalid_type(expected);
    ++pos_;
    for (bool more = first_element(); more; more = next_element()) read_element();
}

// ---- scalars ------------------------------------------------------------

std::string JsonReader::read_string(std::string_view expected) {
    if (!skip_space()) fail_here("EOF while parsing a value");
    if (next() != '"') fail_invalid_type(expected);
    std::string out;
    read_string_into(out);
    return out;
}

double JsonReader::read_f64() {
    if (!skip_space()) fail_here("EOF while parsing a value");
    // read_number presumes a minus sign or a digit under the cursor, so other values are turned
    // away first as a type error.
    if (next() != '-' && !is_digit(next())) fail_invalid_type("f64");
    const NumberToken number = read_number();
    double v = 0.0;
    if (!number_to_double(number.text, v)) fail_here("number out of range");
    return v;
}

bool JsonReader::read_bool() {
    if (!skip_space()) fail_here("EOF while parsing a value");
    if (next() == 't') {
        read_literal("true");
        return true;
    }
    if (next() == 'f') {
        read_literal("false");
        return false;
    }
    fail_invalid_type("a boolean");
}

std::uint32_t JsonReader::read_u32() {
    if (!skip_space()) fail_here("EOF while parsing a value");
    if (next() != '-' && !is_digit(next())) fail_invalid_type("u32");
    const std::size_t start = pos_;
    const NumberToken number = read_number();
    if (!number.integer) {
        // Going back to the start lets fail_invalid_type read the number again to describe it. A
        // fraction or an exponent is enough to get here, so 1.0 and 1e3 are refused as well as
        // 1.5.
        pos_ = start;
        fail_invalid_type("u32");
    }
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    for (char c : number.text) {
        if (c == '-') continue;
        // magnitude is at most 4294967295 before this step, so the result is at most 42949672959
        // and fits easily in 64 bits.
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        // Stop before the multiplication could overflow; the value is out of
        // range either way.
        if (magnitude > limit) break;
    }
    // "-0" is accepted as 0, while "-1" is out of range.
    if (magnitude > limit || (number.negative && magnitude != 0)) {
        fail_invalid_value(number, "u32");
    }
    return static_cast<std::uint32_t>(magnitude);
}

// False leaves the value itself unread, with only space skipped, so the caller can go on to read
// it as another type. A word that starts with n but is not null throws.
bool JsonReader::read_null() {
    if (!skip_space() || next() != 'n') return false;
    read_literal("null");
    return true;
}

// Does not look at the byte after the word: in "[truex]" the word is accepted and next_element
// then fails at the x.
void JsonReader::read_literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) fail_here("EOF while parsing a value");
        if (next() != c) fail_at_next("invalid literal");
        ++pos_;
    }
}

JsonReader::NumberToken JsonReader::read_number() {
    const std::size_t start = pos_;
    NumberToken number{};
    number.integer = true;
    if (next() == '-') {
        number.negative = true;
        ++pos_;
    }
    // Takes one or more digits, which is why "1.", "1e+" and a lone "-" fail.
    const auto digits = [&] {
        if (at_end()) fail_here("EOF while parsing a value");
        if (!is_digit(next())) fail_at_next("invalid number");
        while (!at_end() && is_digit(next())) ++pos_;
    };
    if (at_end()) fail_here("EOF while parsing a value");
    if (next() == '0') {
        ++pos_;
        // A leading zero must stand alone before the point or exponent, so "01" fails at the 1.
        if (!at_end() && is_digit(next())) fail_at_next("invalid number");
    } else {
        digits();
    }
    if (!at_end() && next() == '.') {
        number.integer = false;
        ++pos_;
        digits();
    }
    if (!at_end() && (next() == 'e' || next() == 'E')) {
        number.integer = false;
        ++pos_;
        if (!at_end() && (next() == '+' || next() == '-')) ++pos_;
        digits();
    }
    number.text = in_.substr(start, pos_ - start);
    return number;
}

unsigned JsonReader::read_hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) fail_here("EOF while parsing a string");
        const int h = hex_value(next());
        if (h < 0) fail_at_next("invalid escape");
        // Four digits give at most 0xFFFF, e.g. "00e9" gives 0xE9.
        v = v * 16 + static_cast<unsigned>(h);
        ++pos_;
    }
    return v;
}

// Starts after the backslash and the u have been consumed. A trailing half that comes first is
// refused at once, as nothing before it could complete it.
void JsonReader::read_hex_escape(std::string& out) {
    const unsigned first = read_hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) fail_here("lone surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(out, first);
        return;
    }
    // A leading surrogate must be followed at once by its trailing half.
    for (char c : std::string_view("\\u")) {
        if (at_end()) fail_here("EOF while parsing a string");
        if (next() != c) fail_here("lone surrogate in hex escape");
        ++pos_;
    }
    const unsigned second = read_hex4();
    if (second < 0xDC00 || second > 0xDFFF) fail_here("lone surrogate in hex escape");
    // Each half carries ten bits. For D83D then DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
}

// Appends to `out` without clearing it, so callers that reuse a string clear it first. The cursor
// must be on the opening quote; `keep` counts bytes beyond those `out` already holds.
void JsonReader::read_string_into(std::string& out, std::size_t keep) {
    ++pos_;  // the opening quote
    // Past `limit` the string is still read and checked to its end, but no
    // longer stored: a character that starts beyond it is dropped whole.
    constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
    // The comparison avoids a sum that would wrap around and turn a huge `keep` into a tiny limit.
    const std::size_t limit = keep > kNoLimit - out.size() ? kNoLimit : out.size() + keep;
    for (;;) {
        // Copy the plain run up to the next byte that needs a decision.
        const std::size_t run = pos_;
        while (!at_end()) {
            const unsigned char c = static_cast<unsigned char>(next());
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        // The run is ASCII, so any cut of it falls between characters.
        if (out.size() < limit) out.append(in_.substr(run, std::min(pos_ - run, limit - out.size())));
        if (at_end()) fail_here("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(next());
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c < 0x20) fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
        // A character that starts below the limit is kept whole, so `out` can end up to three
        // bytes above it: with limit 4 and 3 bytes held, a three-byte character brings it to 6.
        // The size test before the plain-run append keeps limit - out.size() from wrapping in that
        // case.
        const std::size_t before = out.size();
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(in_, pos_);
            if (len == 0) fail_at_next("invalid unicode code point");
            out.append(in_.substr(pos_, len));
            pos_ += len;
            if (before >= limit) out.resize(before);
            continue;
        }
        // A backslash escape.
        ++pos_;
        if (at_end()) fail_here("EOF while parsing a string");
        const char e = next();
        ++pos_;
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': read_hex_escape(out); break;
            default: fail_here("invalid escape");
        }
        // The escape is decoded in full before being dropped, so a bad one past the limit still
        // fails.
        if (before >= limit) out.resize(before);
    }
}

// Names the value for an error message. Scalars are consumed and so checked, while a map or
// sequence is left unread at its bracket. Space must have been skipped beforehand.
std::string JsonReader::describe_next_value() {
    if (at_end()) fail_here("EOF while parsing a value");
    switch (next()) {
        case '{': return "map";
        case '[': return "sequence";
        case '"': {
            // Only the start of the string can be quoted, so only the start
            // is kept; the rest is read for its errors alone.
            std::string start;
            read_string_into(start, kExcerptDecidingBytes);
            std::string out = "string ";
            json_write_string(out, value_excerpt(start));
            return out;
        }
        case 't': read_literal("true"); return "boolean `true`";
        case 'f': read_literal("false"); return "boolean `false`";
        case 'n': read_literal("null"); return "null";
        default: break;
    }
    if (next() == '-' || is_digit(next())) {
        const NumberToken number = read_number();
        return (number.integer ? "integer `" : "floating point `") + value_excerpt(number.text) + "`";
    }
    fail_at_next("expected value");
}

// ---- skipping -----------------------------------------------------------

void JsonReader::skip_value() {
    // The open containers, innermost last. Kept on the heap so that the
    // depth of a skipped value is bounded by memory, not by the call stack.
    std::vector<char> open;
    // Takes keys and strings alike; its contents are never looked at, only the checks made while
    // reading matter.
    std::string scratch;
    for (;;) {
        // A value starts here.
        if (!skip_space()) fail_here("EOF while parsing a value");
        bool value_done = true;
        switch (next()) {
            case '[':
                ++pos_;
                // An empty container is already closed here, so it is never pushed and counts as a
                // finished value.
                if (first_element()) {
                    open.push_back('[');
                    value_done = false;
                }
                break;
            case '{':
                ++pos_;
                if (first_key(scratch)) {
                    // The colon is consumed before the loop goes round, because each round starts
                    // at a value.
                    expect_colon();
                    open.push_back('{');
                    value_done = false;
                }
                break;
            case '"':
                scratch.clear();
                read_string_into(scratch);
                break;
            case 't': read_literal("true"); break;
            case 'f': read_literal("false"); break;
            case 'n': read_literal("null"); break;
            default:
                if (next() == '-' || is_digit(next())) {
                    // Only the grammar is checked, so a number too large for a double, such as
                    // 1e999, passes when it is skipped.
                    read_number();
                } else {
                    fail_at_next("expected value");
                }
        }
        if (!value_done) continue;
        // Close every container that ends after this value, up to the first
        // one that goes on with another element or member.
        for (;;) {
            // Testing this first leaves whatever follows the outermost value to the caller. For
            // "[[1],2]", the 1 closes the inner array, which is popped; the outer one continues at
            // the comma, and after the 2 it is popped too and the call returns.
            if (open.empty()) return;
            if (open.back() == '[') {
                if (next_element()) break;
            } else {
                if (next_key(scratch)) {
                    expect_colon();
                    break;
                }
            }
            open.pop_back();
        }
    }
}

}  // namespace kestrine
