// Equality of manifest records for the targets' cross-checks: strings byte
// for byte, numbers bit for bit (so 0 and -0 differ).
#pragma once

#include "manifest.hpp"

#include <cstring>
#include <optional>
#include <vector>

namespace kestrine::fuzz {

// Compares two manifest records in parts, stopping at the first difference; the caller compares
// the version itself. Doubles go through same_bits, since with == a NaN would differ from itself.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two absent values match. Checking has_value first means *b is read only when both are present.
inline bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

// A member left out here can differ unnoticed; parallel, which the batch driver sets, is not
// compared.
inline bool same_settings(const DetectSettings& s, const DetectSettings& t) {
    return s.format == t.format && s.target == t.target &&
           same_bits(s.insetPercent, t.insetPercent) && s.insetMode == t.insetMode &&
           same_bits(s.insetPixels, t.insetPixels) && s.maskSafety == t.maskSafety &&
           s.aspectLock == t.aspectLock && same_bits(s.minConfidence, t.minConfidence) &&
           same_bits(s.maxRotationDegrees, t.maxRotationDegrees) && s.debugPath == t.debugPath &&
           s.saveCandidates == t.saveCandidates && s.stabilizeRoll == t.stabilizeRoll &&
           s.progressPath == t.progressPath;
}

inline bool same_photos(const std::vector<ManifestPhoto>& a, const std::vector<ManifestPhoto>& b) {
    // Equal sizes keep b[i] in range below; order counts.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].path != b[i].path) return false;
    }
    return true;
}

}  // namespace kestrine::fuzz
