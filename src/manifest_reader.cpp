/*
 * Builds manifest records from JSON by pairing constant field tables with callbacks.
 * JsonReader::read_record matches the input against a table and calls back with a field's index,
 * and the callback reads the value into the record being filled. The helpers nest the same way as
 * the document, manifest to settings and photo list to photo, and share one reader whose cursor
 * moves forward through them. They report bad input by throwing; the public readers run them
 * inside guarded, which turns a JsonReadError into an error value.
 */
#include "manifest_reader.hpp"

#include <array>
#include <utility>

namespace kestrine {

namespace {

// 256 << 20 gives "256 MiB", 1500000 gives "1500000 bytes" and 1 gives "1 byte".
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Object form: only the four settings without a sensible default are
// required. Array form: debugPath too, since an element cannot be left out
// from the middle of an array; progressPath came last and may be left off.
constexpr std::array<RecordField, 13> kSettingsFields{{
    {"format", true, true},
    {"target", true, true},
    {"insetPercent", false, false},
    {"insetMode", false, false},
    {"insetPixels", false, false},
    {"maskSafety", false, false},
    {"aspectLock", false, false},
    {"minConfidence", true, true},
    {"maxRotationDegrees", true, true},
    {"debugPath", false, true},
    {"saveCandidates", false, false},
    {"stabilizeRoll", false, false},
    {"progressPath", false, false},
}};
// A field's place in the table is the number that settings_at switches on and match_settings_field
// returns, so a reordered or inserted entry needs the case numbers changed with it. The compiler
// does not check this. The shape only views the table, which must therefore outlive it.
constexpr RecordShape kSettingsShape{"struct DetectSettings", kSettingsFields};

constexpr std::array<RecordField, 2> kPhotoFields{{
    {"id", true, true},
    {"path", true, true},
}};
constexpr RecordShape kPhotoShape{"struct ManifestPhoto", kPhotoFields};

constexpr std::array<RecordField, 3> kManifestFields{{
    {"version", true, true},
    {"settings", true, true},
    {"photos", true, true},
}};
constexpr RecordShape kManifestShape{"struct Manifest", kManifestFields};

constexpr std::string_view kText = "a string";
constexpr std::string_view kPath = "path string";

// An explicit null gives the same empty value as an absent key. read_null consumes the null, so
// nothing is left to read in that case.
std::optional<double> optional_f64(JsonReader& r) {
    if (r.read_null()) return std::nullopt;
    return r.read_f64();
}

std::optional<std::string> optional_string(JsonReader& r, std::string_view expected) {
    if (r.read_null()) return std::nullopt;
    return r.read_string(expected);
}

ManifestPhoto photo_at(JsonReader& r) {
    ManifestPhoto photo;
    r.read_record(kPhotoShape, [&](std::size_t field) {
        if (field == 0) {
            photo.id = r.read_string(kText);
        } else {
            photo.path = r.read_string(kPath);
        }
    });
    return photo;
}

DetectSettings settings_at(JsonReader& r) {
    DetectSettings s;
    // Set before reading, because read_record does not call back for an absent key and the value
    // set here then stays.
    s.maskSafety = default_mask_safety();
    r.read_record(kSettingsShape, [&](std::size_t field) {
        switch (field) {
            case 0: s.format = r.read_string(kText); break;
            case 1: s.target = r.read_string(kText); break;
            case 2: s.insetPercent = optional_f64(r); break;
            case 3: s.insetMode = optional_string(r, kText); break;
            case 4: s.insetPixels = optional_f64(r); break;
            case 5: s.maskSafety = r.read_string(kText); break;
            case 6: s.aspectLock = r.read_bool(); break;
            case 7: s.minConfidence = r.read_f64(); break;
            case 8: s.maxRotationDegrees = r.read_f64(); break;
            case 9: s.debugPath = optional_string(r, kPath); break;
            case 10: s.saveCandidates = r.read_bool(); break;
            case 11: s.stabilizeRoll = r.read_bool(); break;
            case 12: s.progressPath = optional_string(r, kPath); break;
        }
    });
    return s;
}

// Thrown where the photo past the limit begins, before it is read: a list
// of tiny records must stop before it has cost more than the limit allows.
struct PhotoLimitPassed {};

// The largest size_t, a count that a vector of photos cannot reach, so the check in photo_list_at
// never fires.
constexpr std::size_t kNoPhotoLimit = static_cast<std::size_t>(-1);

std::vector<ManifestPhoto> photo_list_at(JsonReader& r, std::size_t limit = kNoPhotoLimit) {
    std::vector<ManifestPhoto> photos;
    r.read_array("a sequence", [&] {
        // With a limit of 2, two photos pass and the start of a third throws. An empty list passes
        // even a limit of 0.
        if (photos.size() >= limit) throw PhotoLimitPassed{};
        photos.push_back(photo_at(r));
    });
    return photos;
}

// The limit takes effect when the photos field is reached: a syntax error before that point is
// reported first, and one after the photo past the limit is not seen.
Manifest manifest_at(JsonReader& r, std::size_t photo_limit = kNoPhotoLimit) {
    Manifest m;
    r.read_record(kManifestShape, [&](std::size_t field) {
        switch (field) {
            case 0: m.version = r.read_u32(); break;
            case 1: m.settings = settings_at(r); break;
            case 2: m.photos = photo_list_at(r, photo_limit); break;
        }
    });
    return m;
}

// Runs one reading step and turns its reading error into an error value.
template <class F>
auto guarded(F&& read) -> Expected<decltype(read())> {
    // Only JsonReadError is caught. PhotoLimitPassed is unrelated to it and passes through to
    // read_manifest_text; deriving it from JsonReadError would make an overlong list look like
    // invalid JSON.
    try {
        return read();
    } catch (const JsonReadError& e) {
        return Error::make(e.message());
    }
}

}  // namespace

Expected<Manifest> read_manifest(std::string_view json) {
    return guarded([&] {
        JsonReader r(json);
        Manifest m = manifest_at(r);
        r.expect_end();
        return m;
    });
}

Expected<Manifest> read_manifest_text(std::string_view text, const std::string& path,
                                      std::size_t photo_limit) {
    // Two layers of handling: guarded deals with reading errors inside, and this outer try catches
    // the photo limit, which gets a message naming the path.
    try {
        Expected<Manifest> m = guarded([&] {
            JsonReader r(text);
            Manifest read = manifest_at(r, photo_limit);
            r.expect_end();
            return read;
        });
        if (!m) return m.error().context("invalid manifest JSON");
        return m;
    } catch (const PhotoLimitPassed&) {
        return Error::with_cause("failed to read manifest: " + path,
                                 manifest_too_many_photos(photo_limit));
    }
}

Expected<ManifestPhoto> read_manifest_photo(JsonReader& reader) {
    return guarded([&] { return photo_at(reader); });
}

Expected<DetectSettings> read_detect_settings(JsonReader& reader) {
    return guarded([&] { return settings_at(reader); });
}

Expected<std::vector<ManifestPhoto>> read_photo_list(JsonReader& reader) {
    // Reads without a photo limit. Passing one here would let PhotoLimitPassed escape to the
    // caller, since guarded does not catch it.
    return guarded([&] { return photo_list_at(reader); });
}

Status read_document_end(JsonReader& reader) {
    return guarded([&] {
        reader.expect_end();
        // guarded takes its result type from the lambda, so a check with no value to give still
        // returns a Unit.
        return Unit{};
    });
}

std::size_t match_settings_field(std::string_view key) {
    return match_record_field(kSettingsShape, key);
}

// Must stay equal to the initialiser of DetectSettings::maskSafety; otherwise settings read from
// JSON and settings built in code would start from different values.
std::string default_mask_safety() { return "minimal"; }

std::string manifest_too_long(std::size_t limit) {
    return "the manifest is longer than " + size_text(limit);
}

std::string manifest_line_too_long(std::size_t limit) {
    return "a line of the manifest is longer than " + size_text(limit);
}

std::string manifest_too_many_photos(std::size_t limit) {
    return "the manifest lists more than " + std::to_string(limit) +
           (limit == 1 ? " photo" : " photos");
}

}  // namespace kestrine
