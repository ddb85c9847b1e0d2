// What the per-angle candidate search remembers about one angle of a photo,
// kept in the detection context's result memo under the angle's key:
// - exhaustive results: searches that were not broad and covered the whole
//   ranked list; they answer any later request for their format at this
//   angle, broad or not.
// - stored results: results kept because the angle lies within the quick
//   pass's angle limit; they answer requests with the same format and the
//   same broad flag.
// - the search state, only while some format's search was cut short: the
//   angle's profiles, the rectangle memo shared by every format searched
//   here, and the ranked lists of the cut searches, so that a later search
//   at this angle resumes instead of ranking again.
// Formats are matched by value (area norm and ratios compared as reals),
// never by the identity of their ratio tables.
#pragma once

#include "detect/ranking/format_table.hpp"
#include "detect/ranking/ranked_list.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "detect/scoring/rectangle_memo.hpp"
#include "frame_candidate.hpp"

#include <optional>
#include <vector>

namespace kestrine {

struct ExhaustiveResult {
    FormatSpec spec;
    FormatResult result;
};

struct StoredResult {
    FormatSpec spec;
    bool broad = false;
    FormatResult result;
    bool covered = false;  // the search looked at the whole ranked list
};

// The ranked list of a format whose search was cut, waiting to be resumed.
struct CutRanking {
    RankedList ranked;
    FormatSpec spec;
};

struct AngleSearchState {
    GradientProfiles profiles;  // of the search raster, with the photo's prior
    RectangleMemo memo;
    std::vector<CutRanking> ranked_cache;
};

struct AngleMemoEntry {
    std::vector<ExhaustiveResult> exhaustive;
    std::vector<StoredResult> stored;
    std::optional<AngleSearchState> search;

    // Nothing remembered yet: as a missing entry starts.
    bool empty() const { return exhaustive.empty() && stored.empty() && !search; }
};

// Equal area norms, equal ratio counts and equal ratios element by element.
bool same_spec(const FormatSpec& a, const FormatSpec& b);

// The first exhaustive result of an equal format, or null.
const FormatResult* find_exhaustive(const AngleMemoEntry& entry, const FormatSpec& spec);

// The first stored result of an equal format and the same broad flag, or
// null.
const FormatResult* find_stored(const AngleMemoEntry& entry, const FormatSpec& spec, bool broad);

// Removes the first waiting ranked list of an equal format and returns it;
// none when there is none.
std::optional<RankedList> take_cut_ranking(AngleSearchState& state, const FormatSpec& spec);

}  // namespace kestrine
