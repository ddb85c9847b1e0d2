// A manifest record as JSON text, written with the engine's own JSON writer:
// every member, absent optional values as null, so that reading the text
// back must give the same record.
#pragma once

#include "json_writer.hpp"
#include "manifest.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace kestrine::fuzz {

// Builds the JSON in a single string that every step appends to: literals supply the punctuation
// and member names, the json_write functions supply the values. manifest_text sets the order,
// version first, then settings, then photos, and calls the two optional helpers where a member may
// be absent. The caller gets the finished string, so the pieces only form valid JSON when appended
// in this order.
inline void write_optional_real(std::string& out, const std::optional<double>& v) {
    if (v) {
        json_write_real(out, *v);
    } else {
        out += "null";
    }
}

// A present but empty string still goes to the string writer, so it isn't turned into null.
inline void write_optional_string(std::string& out, const std::optional<std::string>& v) {
    if (v) {
        json_write_string(out, *v);
    } else {
        out += "null";
    }
}

inline std::string manifest_text(const Manifest& m) {
    const DetectSettings& s = m.settings;
    std::string out = "{\"version\":";
    json_write_u64(out, m.version);
    out += ",\"settings\":{\"format\":";
    json_write_string(out, s.format);
    out += ",\"target\":";
    json_write_string(out, s.target);
    out += ",\"insetPercent\":";
    write_optional_real(out, s.insetPercent);
    out += ",\"insetMode\":";
    write_optional_string(out, s.insetMode);
    out += ",\"insetPixels\":";
    write_optional_real(out, s.insetPixels);
    out += ",\"maskSafety\":";
    json_write_string(out, s.maskSafety);
    out += ",\"aspectLock\":";
    json_write_bool(out, s.aspectLock);
    out += ",\"minConfidence\":";
    json_write_real(out, s.minConfidence);
    out += ",\"maxRotationDegrees\":";
    json_write_real(out, s.maxRotationDegrees);
    out += ",\"debugPath\":";
    write_optional_string(out, s.debugPath);
    out += ",\"saveCandidates\":";
    json_write_bool(out, s.saveCandidates);
    out += ",\"stabilizeRoll\":";
    json_write_bool(out, s.stabilizeRoll);
    out += ",\"progressPath\":";
    write_optional_string(out, s.progressPath);
    // Closes the settings object opened with the version's trailing comma, then starts the array.
    out += "},\"photos\":[";
    for (std::size_t i = 0; i < m.photos.size(); ++i) {
        // The comma goes before each photo but the first: two give {..},{..}, none gives [].
        if (i > 0) out += ',';
        out += "{\"id\":";
        json_write_string(out, m.photos[i].id);
        out += ",\"path\":";
        json_write_string(out, m.photos[i].path);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace kestrine::fuzz
