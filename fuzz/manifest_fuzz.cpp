// The manifest read whole, as plain mode reads it. Beyond memory safety:
// - a reading error names a line and column that lie inside the text;
// - a manifest that was read, written back with the engine's own JSON
//   writer, reads back to the same records (strings byte for byte, numbers
//   bit for bit), so the reader never accepts text it cannot represent.
#include "fuzz_check.hpp"
#include "manifest_compare.hpp"
#include "manifest_reader.hpp"
#include "manifest_text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kestrine;
using kestrine::fuzz::require;
using kestrine::fuzz::same_photos;
using kestrine::fuzz::same_settings;

std::optional<std::uint64_t> trailing_number(std::string_view& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[text.size() - 1 - digits] >= '0' &&
           text[text.size() - 1 - digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits > 18) return std::nullopt;
    const std::uint64_t value = std::stoull(std::string(text.substr(text.size() - digits)));
    text.remove_suffix(digits);
    return value;
}

void check_error_position(std::string_view json, const Error& error) {
    std::string_view message = error.message;
    const std::optional<std::uint64_t> column = trailing_number(message);
    require(column && message.ends_with(" column "),
            "reading error without a column: " + error.message);
    message.remove_suffix(std::strlen(" column "));
    const std::optional<std::uint64_t> line = trailing_number(message);
    require(line && message.ends_with(" at line "),
            "reading error without a line: " + error.message);

    // Lines count from 1; the column counts characters, so it is at most the
    // line's length in bytes.
    std::uint64_t current = 1;
    std::size_t start = 0;
    while (current < *line) {
        const std::size_t feed = json.find('\n', start);
        require(feed != std::string_view::npos,
                "reading error past the last line: " + error.message);
        start = feed + 1;
        ++current;
    }
    const std::size_t feed = json.find('\n', start);
    const std::size_t length = (feed == std::string_view::npos ? json.size() : feed) - start;
    require(*column <= length, "reading error past the end of its line: " + error.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    const Expected<Manifest> manifest = read_manifest(json);
    if (!manifest) {
        check_error_position(json, manifest.error());
        return 0;
    }
    const std::string again = kestrine::fuzz::manifest_text(*manifest);
    const Expected<Manifest> reread = read_manifest(again);
    require(reread.ok(), "the written manifest does not read back: " +
                             (reread ? std::string() : reread.error().message) + "\n" + again);
    require(manifest->version == reread->version &&
                same_settings(manifest->settings, reread->settings) &&
                same_photos(manifest->photos, reread->photos),
            "the written manifest reads back differently:\n" + again);
    return 0;
}
