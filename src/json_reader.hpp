// A small strict JSON reader that reads typed records straight from the text,
// without building a document tree. Strict means: the JSON grammar exactly
// (no comments, no leading zeros, no trailing commas), strings checked for
// well-formed UTF-8 even when the input is a raw byte buffer.
//
// Records come in two forms: an object with keys, or an array of the fields
// in declared order. In the object form keys that name no field are skipped
// with their values, however deeply those nest (the skip keeps its own stack
// on the heap, so a hostile nesting depth cannot exhaust the call stack), and
// a field given twice fails before its second value is read.
//
// Every reading error has the form "{message} at line {line} column
// {column}": lines count from 1; the column counts the characters of that
// line up to and including the one at which reading stopped (0 at the start
// of a line).
//
// The reading primitives throw JsonReadError; the public readers of records
// (manifest_reader.hpp) turn it into an error value, so the exception never
// leaves a reader.
#pragma once

#include "error.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace kestrine {

class JsonReadError : public std::exception {
public:
    explicit JsonReadError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// One field of a record, in declared order.
struct RecordField {
    std::string_view key;
    // Object form: an absent key fails with "missing field".
    bool required;
    // Array form: a missing trailing element fails with "invalid length".
    bool required_in_array;
};

struct RecordShape {
    // The record's name in type errors, e.g. "struct Manifest".
    std::string_view expected;
    std::span<const RecordField> fields;
};

// Index of the field whose key is exactly `key` (bytes compared, so case
// matters), or fields.size() for a key that names no field.
std::size_t match_record_field(const RecordShape& shape, std::string_view key);

class JsonReader {
public:
    explicit JsonReader(std::string_view input) : in_(input) {}

    // Byte offset of the next unread byte.
    std::size_t offset() const { return pos_; }

    // Reads one record in object or array form. `read_field(i)` must read
    // the value of field i at the reader's position; fields that are not
    // given keep whatever the caller's record holds (its defaults).
    void read_record(const RecordShape& shape, const std::function<void(std::size_t)>& read_field);

    // Reads an array, calling `read_element()` once per element.
    // `expected` names the array in the type error of any other value.
    void read_array(std::string_view expected, const std::function<void()>& read_element);

    // Typed values; a value of another kind fails with
    // "invalid type: {found}, expected {expected}".
    std::string read_string(std::string_view expected);
    double read_f64();
    bool read_bool();
    std::uint32_t read_u32();

    // Consumes `null` when it is the next value; true when it did.
    bool read_null();

    // Reads and drops one value of any kind and depth.
    void skip_value();

    // Only whitespace may follow, else "trailing characters".
    void expect_end();

    [[noreturn]] void fail_here(std::string_view message) const;

private:
    struct NumberToken {
        std::string_view text;
        bool integer;  // no fraction and no exponent
        bool negative;
    };

    bool at_end() const { return pos_ >= in_.size(); }
    char next() const { return in_[pos_]; }
    // Skips whitespace; true when a byte follows.
    bool skip_space();
    // Fails counting the byte at the cursor as the place of the error.
    [[noreturn]] void fail_at_next(std::string_view message) const;
    [[noreturn]] void fail_invalid_type(std::string_view expected);
    [[noreturn]] void fail_invalid_value(const NumberToken& number, std::string_view expected) const;

    // Members of objects and elements of arrays. The cursor is after the
    // opening bracket (first) or after a member or element (next); false
    // when the closing bracket was consumed instead.
    bool first_key(std::string& key);
    bool next_key(std::string& key);
    void expect_colon();
    bool first_element();
    bool next_element();
    // After the last field of a record in array form: only its closing
    // bracket may follow.
    void close_record_array();

    // Appends the string at the cursor to `out`, keeping at most the
    // characters that start within its first `keep` bytes.
    void read_string_into(std::string& out,
                          std::size_t keep = std::numeric_limits<std::size_t>::max());
    void read_hex_escape(std::string& out);
    unsigned read_hex4();
    NumberToken read_number();
    void read_literal(std::string_view word);
    // Reads the scalar at the cursor and describes it for a type error;
    // objects and arrays are described without being read.
    std::string describe_next_value();

    std::string_view in_;
    std::size_t pos_ = 0;
};

}  // namespace kestrine
