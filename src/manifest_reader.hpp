// Reading the manifest records from JSON: the whole manifest document, the
// settings, the photo list and single photos. A reading error is an error
// value whose message ends with " at line {} column {}"; callers wrap it in
// their own context ("invalid manifest JSON", ...). The reader accepts any
// version number; checking it is the caller's business.
//
// The positioned readers start at the reader's cursor and stop right after
// the value they read, so that a caller can read a photo from one line of a
// growing stream and then check what follows it (JsonReader::expect_end).
#pragma once

#include "error.hpp"
#include "json_reader.hpp"
#include "manifest.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// The whole document: one manifest value and nothing after it but
// whitespace. Accepts text or a raw byte buffer alike.
Expected<Manifest> read_manifest(std::string_view json);

// One value at the reader's position.
Expected<ManifestPhoto> read_manifest_photo(JsonReader& reader);
Expected<DetectSettings> read_detect_settings(JsonReader& reader);
Expected<std::vector<ManifestPhoto>> read_photo_list(JsonReader& reader);

// Only whitespace may follow the value read last, else "trailing
// characters".
Status read_document_end(JsonReader& reader);

// Number of the settings field (0 to 12, in declared order) that `key`
// names exactly, or 13 for a key that names none.
std::size_t match_settings_field(std::string_view key);

std::string default_mask_safety();

}  // namespace kestrine
