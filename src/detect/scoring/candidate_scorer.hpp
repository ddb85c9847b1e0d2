// Scores the ranked rectangles of one format at one angle for the best-first
// candidate search, in three modes of increasing cost:
// - cheap: the four edge step supports and the profile support and
//   continuity only; a rectangle with an edge that shows no step (support
//   below 0.15, or a line within one pixel of the raster's border) is
//   rejected at the first such edge.
// - one_more: never rejects; also measures one missing costly term, the
//   inside/outside contrast first, then the texture.
// - complete: never rejects; measures every missing costly term.
// A costly term not yet measured counts as 1.0, so the confidence of an
// incomplete candidate is an upper bound of the one it gets once complete:
// the search ranks by it and measures only what stays competitive.
//
// Everything measured about a rectangle is independent of the format and is
// remembered in the rectangle memo of the angle; the line caches make the
// edge supports of rectangles that share lines cheap. Both give bit for bit
// the scores of the direct measurements: the step supports of
// edge_step_support at angle 0, texture_score, inside_outside_contrast_score,
// score_rectangle, and the confidence of combine_confidence without a prior,
// less 0.12 when a complete candidate of confidence 0.6 or more (and no weak
// edge) has a mask ring (mask_ring_test, dark option off, angle 0).
#pragma once

#include "detect/ranking/format_table.hpp"
#include "detect/ranking/ranked_list.hpp"
#include "detect/scoring/edge_line_cache.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "detect/scoring/rectangle_memo.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

enum class ScoringMode : std::uint8_t {
    cheap = 0,
    one_more = 1,
    complete = 2,
};

struct ScoredCandidate {
    // state kStateNone for a rejection (nothing else is meaningful then),
    // else kStateAccepted with the box, the angle, the scores and the
    // confidence (stability 0).
    FrameCandidate candidate;
    // The texture, and with it the contrast, is measured: the confidence is
    // final.
    bool complete = false;
};

// What the scoring of one format at one angle borrows: the search raster
// (the working raster turned by the angle), its line caches (enabled or
// not) and its rectangle memo, which belong to the angle and serve every
// format searched there, the raster's gradient profiles, the angle and the
// format. The borrowed objects must outlive the context. The shapes are
// checked here once, so that scoring reads without further checks: the
// profiles must have W and H entries, and enabled line caches must belong to
// this raster (a broken caller otherwise: internal fault).
class ScoringContext {
public:
    ScoringContext(const LumaRaster& raster, EdgeLineCaches& line_caches, RectangleMemo& memo,
                   const GradientProfiles& profiles, double angle, const FormatSpec& spec);

    const LumaRaster& raster() const { return *raster_; }
    EdgeLineCaches& line_caches() const { return *line_caches_; }
    RectangleMemo& memo() const { return *memo_; }
    const GradientProfiles& profiles() const { return *profiles_; }
    double angle() const { return angle_; }
    const FormatSpec& spec() const { return spec_; }
    std::span<double> texture_scratch() { return texture_scratch_; }

private:
    const LumaRaster* raster_;
    EdgeLineCaches* line_caches_;
    RectangleMemo* memo_;
    const GradientProfiles* profiles_;
    double angle_;
    FormatSpec spec_;
    std::vector<double> texture_scratch_;
};

// Scores rectangle m of the ranked list in the given mode. m must index the
// list, and the rectangle must lie inside the search raster (its edges
// indices of the profiles); a broken caller otherwise (internal fault).
ScoredCandidate score_candidate_cached(ScoringContext& context, std::span<const RankedRect> ranked,
                                       std::size_t m, ScoringMode mode);

}  // namespace kestrine
