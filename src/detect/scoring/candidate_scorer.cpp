#include "detect/scoring/candidate_scorer.hpp"

#include "detect/io/raster_checks.hpp"
#include "detect/scoring/axis_edge_support.hpp"
#include "detect/scoring/confidence.hpp"
#include "detect/scoring/contrast_score.hpp"
#include "detect/scoring/mask_ring.hpp"
#include "detect/scoring/profile_support.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "detect/scoring/texture_score.hpp"
#include "fault.hpp"

#include <optional>
#include <string>

namespace kestrine {

namespace {

// A complete candidate this confident is checked for a mask ring, and one
// with a ring loses this much: the box most likely ends at a mask or holder
// edge rather than at the frame.
constexpr double kRingCheckConfidence = 0.6;
constexpr double kRingPenalty = 0.12;

ScoredCandidate rejection() { return {}; }

// The entry of a rectangle not yet scored: its edge supports, or nothing
// when a cheap scoring rejects it at its first edge without a step.
std::optional<RectangleMemoEntry> measure_edges(ScoringContext& ctx, const RankedRect& r,
                                                ScoringMode mode) {
    RectangleMemoEntry entry;
    EdgeLineCaches& caches = ctx.line_caches();
    const auto edges = box_edges(r.left, r.top, r.right, r.bottom);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // A line within one pixel of the border has support 0, which the
        // weak-edge test below rejects as well.
        entry.supports[i] = caches.enabled() ? cached_edge_support(caches, edges[i])
                                             : axis_edge_support(ctx.raster(), edges[i]);
        if (mode == ScoringMode::cheap && entry.supports[i] < kWeakSupport) return std::nullopt;
    }
    entry.edge_support = profile_edge_support(ctx.profiles(), r.left, r.top, r.right, r.bottom);
    entry.edge_continuity =
        profile_edge_continuity(ctx.profiles(), r.left, r.top, r.right, r.bottom);
    return entry;
}

void measure_contrast(ScoringContext& ctx, const RankedRect& r, RectangleMemoEntry& entry) {
    entry.inside_outside_contrast =
        inside_outside_contrast_score(ctx.raster(), r.left, r.top, r.right, r.bottom);
    entry.contrast_known = true;
}

void measure_texture(ScoringContext& ctx, const RankedRect& r, RectangleMemoEntry& entry) {
    entry.texture =
        texture_score(ctx.raster(), r.left, r.top, r.right, r.bottom, ctx.texture_scratch());
    entry.texture_known = true;
}

// The costly terms the mode asks for; the contrast always comes first, so a
// known texture means both are known.
void measure_costly_terms(ScoringContext& ctx, const RankedRect& r, RectangleMemoEntry& entry,
                          ScoringMode mode) {
    if (mode == ScoringMode::cheap || entry.texture_known) return;
    if (mode == ScoringMode::complete) {
        if (!entry.contrast_known) measure_contrast(ctx, r, entry);
        measure_texture(ctx, r, entry);
    } else if (entry.contrast_known) {
        measure_texture(ctx, r, entry);
    } else {
        measure_contrast(ctx, r, entry);
    }
}

[[noreturn]] void outside_raster_fault(const RankedRect& r, const LumaRaster& raster) {
    fault("ranked rectangle " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
          std::to_string(r.right) + "," + std::to_string(r.bottom) + " lies outside the " +
          std::to_string(raster.width) + "x" + std::to_string(raster.height) + " search raster");
}

}  // namespace

ScoringContext::ScoringContext(const LumaRaster& raster, EdgeLineCaches& line_caches,
                               RectangleMemo& memo, const GradientProfiles& profiles,
                               double angle, const FormatSpec& spec)
    : raster_(&raster),
      line_caches_(&line_caches),
      memo_(&memo),
      profiles_(&profiles),
      angle_(angle),
      spec_(spec),
      texture_scratch_(kTextureScratchSize) {
    check_raster_shape(raster);
    if (profiles.column_profile.size() != raster.width ||
        profiles.row_profile.size() != raster.height) [[unlikely]] {
        fault("profiles of " + std::to_string(profiles.column_profile.size()) + " columns and " +
              std::to_string(profiles.row_profile.size()) + " rows for a raster of " +
              std::to_string(raster.width) + "x" + std::to_string(raster.height));
    }
    if (line_caches.enabled() && line_caches.raster() != &raster) [[unlikely]] {
        fault("line caches of another raster");
    }
}

ScoredCandidate score_candidate_cached(ScoringContext& ctx, std::span<const RankedRect> ranked,
                                       std::size_t m, ScoringMode mode) {
    if (m >= ranked.size()) [[unlikely]] {
        fault("index out of bounds: the len is " + std::to_string(ranked.size()) +
              " but the index is " + std::to_string(m));
    }
    const RankedRect r = ranked[m];
    const LumaRaster& raster = ctx.raster();
    // Every read below stays inside the raster once the four lines do.
    if (r.left >= raster.width || r.right >= raster.width || r.top >= raster.height ||
        r.bottom >= raster.height) [[unlikely]] {
        outside_raster_fault(r, raster);
    }
    const std::uint64_t packed = pack_rect(r);

    RectangleMemo& memo = ctx.memo();
    const RectangleMemo::Lookup found = memo.mark_of(packed);
    if (found.mark->scored == 0) {
        // A rectangle rejected before is rejected again without a look; a
        // costlier mode scores it after all.
        if (!found.inserted && mode == ScoringMode::cheap) return rejection();
        const std::optional<RectangleMemoEntry> measured = measure_edges(ctx, r, mode);
        if (!measured) return rejection();
        found.mark->entry = memo.add_entry(*measured);
        found.mark->scored = 1;
    }
    RectangleMemoEntry& entry = memo.entry(found.mark->entry);

    FrameCandidate c =
        score_rectangle(raster.width, raster.height, ctx.profiles(), packed, ctx.spec(),
                        ctx.angle());
    measure_costly_terms(ctx, r, entry, mode);
    c.texture = entry.texture_known ? entry.texture : 1.0;
    c.inside_outside_contrast = entry.contrast_known ? entry.inside_outside_contrast : 1.0;
    c.edge_support = entry.edge_support;
    c.edge_continuity = entry.edge_continuity;

    EdgeSupports supports = entry.supports;
    double confidence = combine_confidence(c, supports, std::nullopt);
    if (!any_weak_support(entry.supports) && entry.texture_known &&
        confidence >= kRingCheckConfidence) {
        if (entry.ring == kRingUntested) {
            const MaskRing ring =
                mask_ring_test(raster, r.left, r.top, r.right, r.bottom, /*dark=*/false,
                               /*angle=*/0.0, /*level (unused when not dark)=*/0.0);
            entry.ring = ring.found ? kRingFound : kRingAbsent;
        }
        if (entry.ring == kRingFound) confidence = confidence - kRingPenalty;
    }
    c.confidence = confidence;
    c.state = kStateAccepted;
    return {c, entry.texture_known};
}

}  // namespace kestrine
