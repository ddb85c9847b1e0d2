#include "detect/scoring/angle_search.hpp"

#include "detect/ranking/rank_candidates.hpp"
#include "detect/scoring/angle_memo_entry.hpp"
#include "detect/scoring/candidate_scorer.hpp"
#include "detect/scoring/edge_line_cache.hpp"
#include "detect/scoring/format_search.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "detect/scoring/rotate_raster.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace kestrine {

namespace {

constexpr std::size_t kRankedPerFormat = 1000;
// Line caches pay off only when a format has more rectangles to score than
// a quick first pass reads.
constexpr std::size_t kLineCacheRanks = 100;

// Whether the specs are the five default formats, in the order the shared
// enumeration ranks them.
bool default_five(std::span<const FormatSpec> specs) {
    static const std::array<FormatSpec, 5> defaults{format_spec("35mm"), format_spec("6x6"),
                                                    format_spec("6x4.5"), format_spec("6x7"),
                                                    format_spec("6x8")};
    if (specs.size() != defaults.size()) return false;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        if (!same_spec(specs[i], defaults[i])) return false;
    }
    return true;
}

// Everything one call works with besides its entry: the search raster,
// rotated at most once, and the line caches, enabled at most once and
// shared by the formats searched after that.
class AngleCall {
public:
    AngleCall(const DetectContext& context, double angle) : context_(context), angle_(angle) {}

    const LumaRaster& raster() { return raster_for_angle(context_, angle_, rotated_); }

    AngleSearchState& search_state(AngleMemoEntry& entry) {
        if (!entry.search) entry.search.emplace(AngleSearchState{fresh_profiles(), {}, {}});
        return *entry.search;
    }

    // The shared enumeration of the five default formats on a fresh entry.
    void start_default_five(AngleMemoEntry& entry, std::span<const FormatSpec> specs) {
        AngleSearchState& state = search_state(entry);
        const LumaRaster& r = raster();
        std::array<RankedList, 5> lists = rank_frame_candidates(
            r.width, r.height, state.profiles, std::span<const FormatSpec, 5>(specs.data(), 5));
        for (std::size_t i = 0; i < lists.size(); ++i) {
            state.ranked_cache.push_back({std::move(lists[i]), specs[i]});
        }
    }

    // Searches one format, resuming its ranked list when a cut search left
    // one; the outcome says whether the whole list was covered.
    FormatSearchOutcome search(AngleMemoEntry& entry, const FormatSpec& spec, bool broad) {
        const LumaRaster& r = raster();
        AngleSearchState& state = search_state(entry);
        std::optional<RankedList> ranked = take_cut_ranking(state, spec);
        if (!ranked) {
            ranked = rank_format_candidates(r.width, r.height, state.profiles, spec,
                                            kRankedPerFormat, 0.0);
        }
        if (!line_caches_.enabled() && ranked->rects.size() > kLineCacheRanks) {
            line_caches_ = EdgeLineCaches(r);
        }
        ScoringContext scoring(r, line_caches_, state.memo, state.profiles, angle_, spec);
        FormatSearchOutcome out = search_format(scoring, *ranked, broad);
        if (!out.covered) state.ranked_cache.push_back({std::move(*ranked), spec});
        return out;
    }

private:
    GradientProfiles fresh_profiles() { return gradient_profiles(raster(), context_.prior); }

    const DetectContext& context_;
    double angle_;
    // Declared before the line caches, which point into it.
    ScratchRaster rotated_;
    EdgeLineCaches line_caches_;
};

}  // namespace

double search_angle(double angle_degrees) {
    return std::fabs(angle_degrees) < 1e-9 ? 0.0 : angle_degrees;
}

const LumaRaster& raster_for_angle(const DetectContext& context, double searched_angle,
                                   ScratchRaster& rotated) {
    if (searched_angle == 0.0) return context.raster;
    if (!rotated.holds()) {
        const LumaRaster& source = context.raster;
        ScratchRaster loan(source.width, source.height);
        rotate_raster_into(source, searched_angle, context.border_median, loan.raster());
        // Kept only once complete: a rotation that fails leaves no
        // half-written raster behind.
        rotated = std::move(loan);
    }
    return rotated.raster();
}

std::vector<FormatResult> evaluate_formats_at_angle(const DetectContext& context,
                                                    std::span<const FormatSpec> specs,
                                                    bool broad, double angle_degrees) {
    const double angle = search_angle(angle_degrees);
    const std::uint64_t key = AngleResultMemo::key(angle_degrees);
    std::shared_ptr<AngleMemoEntry> entry = context.result_memo.take(key);
    if (!entry) entry = std::make_shared<AngleMemoEntry>();
    const double* limit = context.quick_angle_limit.get();
    const bool store = limit != nullptr && *limit >= std::fabs(angle);

    AngleCall call(context, angle);
    if (entry->empty() && default_five(specs)) call.start_default_five(*entry, specs);

    std::vector<FormatResult> results;
    results.reserve(specs.size());
    for (const FormatSpec& spec : specs) {
        if (const FormatResult* known = find_exhaustive(*entry, spec)) {
            results.push_back(*known);
            continue;
        }
        if (const FormatResult* known = find_stored(*entry, spec, broad)) {
            results.push_back(*known);
            continue;
        }
        FormatSearchOutcome out = call.search(*entry, spec, broad);
        const bool exhaustive = out.covered && !broad;
        if (exhaustive) entry->exhaustive.push_back({spec, out.result});
        if (store && !exhaustive) entry->stored.push_back({spec, broad, out.result, out.covered});
        results.push_back(std::move(out.result));
    }

    // A broad search beyond the quick-pass limit is the last one at its
    // angle: its entry is dropped with everything it held.
    if (broad && !store) return results;
    // The search state is worth keeping only while a cut search waits to be
    // resumed; a broad call, which covers whatever it searches, leaves none.
    if (entry->search && (broad || entry->search->ranked_cache.empty())) entry->search.reset();
    context.result_memo.put(key, std::move(entry));
    return results;
}

}  // namespace kestrine
