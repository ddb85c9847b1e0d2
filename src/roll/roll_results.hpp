// How the roll check reads the result list: which results take part, which
// count as confident, and whether the "ok" results can be told apart by id.
#pragma once

#include "photo_result.hpp"

#include <vector>

namespace kestrine {

// A crop this sure of itself may anchor a setup or a square group.
inline constexpr double kRollConfident = 0.85;

inline bool is_ok(const PhotoResult& r) { return r.status == "ok"; }

inline bool is_confident(const PhotoResult& r) {
    return r.confidence.has_value() && *r.confidence >= kRollConfident;
}

// The crops of the "ok" results that have one (all of them, or only the
// confident ones), in result order.
std::vector<NormalizedCrop> ok_crops(const std::vector<PhotoResult>& results);
std::vector<NormalizedCrop> confident_ok_crops(const std::vector<PhotoResult>& results);

// True when two "ok" results share an id, whatever their crop or confidence.
bool has_duplicate_ok_ids(const std::vector<PhotoResult>& results);

}  // namespace kestrine
