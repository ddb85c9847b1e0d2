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

// How much of a manifest the engine reads. A manifest path may name
// something that never ends (a character device, a pipe fed from one), which
// would otherwise be read until memory runs out; past these limits the run
// ends with an error instead. Both lie far above any real roll: a roll of
// 20,000 photos with paths of a few hundred bytes is a few MB, and even
// paths of PATH_MAX (4096 bytes) each give less than 90 MB. One record line
// of a followed manifest holds one id and one path, at most 24 KiB when
// every byte of a PATH_MAX path is written as a six-byte escape; the header
// line holds the settings with two such paths.
inline constexpr std::size_t kManifestByteLimit = std::size_t{256} << 20;
// Counts the line feed that ends the line.
inline constexpr std::size_t kManifestLineLimit = std::size_t{1} << 20;
// How many photos one manifest may list, in either mode. Every photo holds
// memory until the results are written (its record while it waits, then its
// result), about 1 KB even when its id and path are empty, so that the byte
// limit alone would let a manifest of tiny records need tens of gigabytes;
// at this limit the records take about 100 MB. It lies five times above a
// roll of 20,000 photos.
inline constexpr std::size_t kManifestPhotoLimit = 100000;

// The causes of the three failures, naming a byte limit in MiB when it is
// whole ones, else in bytes.
std::string manifest_too_long(std::size_t limit);
std::string manifest_line_too_long(std::size_t limit);
std::string manifest_too_many_photos(std::size_t limit);

// The whole document: one manifest value and nothing after it but
// whitespace. Accepts text or a raw byte buffer alike.
Expected<Manifest> read_manifest(std::string_view json);

// A manifest file's whole text, as plain mode reads it: read_manifest, but
// the photo list is read only up to `photo_limit` photos. One more fails as
// the file's other limits do: "failed to read manifest: PATH", caused by
// manifest_too_many_photos. Any reading error is wrapped as "invalid
// manifest JSON".
Expected<Manifest> read_manifest_text(std::string_view text, const std::string& path,
                                      std::size_t photo_limit = kManifestPhotoLimit);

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
