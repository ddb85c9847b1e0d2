/*
 * Looks up an angle's remembered results and waiting ranked lists by linear search, with same_spec
 * deciding every match.
 */
#include "detect/scoring/angle_memo_entry.hpp"

#include <algorithm>
#include <utility>

namespace kestrine {

// The sizes are compared first because std::equal reads as many ratios from b as a has.
bool same_spec(const FormatSpec& a, const FormatSpec& b) {
    // Compared as reals: a NaN never matches, and 0.0 matches -0.0.
    return a.area_norm == b.area_norm && a.ratios.size() == b.ratios.size() &&
           std::equal(a.ratios.begin(), a.ratios.end(), b.ratios.begin());
}

// The pointer leads into the entry's own vector, so adding another exhaustive result can
// invalidate it.
const FormatResult* find_exhaustive(const AngleMemoEntry& entry, const FormatSpec& spec) {
    for (const ExhaustiveResult& e : entry.exhaustive) {
        if (same_spec(e.spec, spec)) return &e.result;
    }
    return nullptr;
}

const FormatResult* find_stored(const AngleMemoEntry& entry, const FormatSpec& spec, bool broad) {
    for (const StoredResult& s : entry.stored) {
        if (s.broad == broad && same_spec(s.spec, spec)) return &s.result;
    }
    return nullptr;
}

std::optional<RankedList> take_cut_ranking(AngleSearchState& state, const FormatSpec& spec) {
    auto& cache = state.ranked_cache;
    const auto it = std::find_if(cache.begin(), cache.end(),
                                 [&](const CutRanking& c) { return same_spec(c.spec, spec); });
    if (it == cache.end()) return std::nullopt;
    // The list is moved out before the erase destroys its slot. A search that is cut again has to
    // put it back.
    RankedList ranked = std::move(it->ranked);
    cache.erase(it);
    return ranked;
}

}  // namespace kestrine
