/*
 * Filters the photo results for the roll check in one pass per question, leaving the list itself
 * unchanged.
 */
#include "roll/roll_results.hpp"

#include <string_view>
#include <unordered_set>

namespace kestrine {

std::vector<NormalizedCrop> ok_crops(const std::vector<PhotoResult>& results) {
    std::vector<NormalizedCrop> crops;
    for (const PhotoResult& r : results)
        if (is_ok(r) && r.crop) crops.push_back(*r.crop);
    return crops;
}

std::vector<NormalizedCrop> confident_ok_crops(const std::vector<PhotoResult>& results) {
    std::vector<NormalizedCrop> crops;
    for (const PhotoResult& r : results)
        if (is_ok(r) && is_confident(r) && r.crop) crops.push_back(*r.crop);
    return crops;
}

// The set holds views that borrow the ids, so the results must stay unchanged during the loop. A
// failed insert means that an earlier "ok" result had the same id.
bool has_duplicate_ok_ids(const std::vector<PhotoResult>& results) {
    std::unordered_set<std::string_view> seen;
    for (const PhotoResult& r : results)
        if (is_ok(r) && !seen.insert(r.id).second) return true;
    return false;
}

}  // namespace kestrine
