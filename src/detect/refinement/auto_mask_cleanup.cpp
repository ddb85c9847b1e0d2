/*
 * Turns a chosen frame into four edge insets and a holder side through stages that build on one
 * array. Corner probing fills the array, profile statistics then revise each edge of a large
 * enough box, and small results get a size-dependent margin. The cleaned-edge probe can only raise
 * left and right, and the holder edge has the last word on one side.
 */
#include "detect/refinement/auto_mask_cleanup.hpp"

#include "detect/corners/corner_probe.hpp"
#include "detect/io/rotated_view.hpp"
#include "detect/refinement/cleaned_edge_probe.hpp"
#include "detect/refinement/cleanup_box.hpp"
#include "detect/refinement/cleanup_edge_decisions.hpp"
#include "detect/refinement/cleanup_holder_edge.hpp"
#include "detect/refinement/edge_profile_stats.hpp"

#include <algorithm>
#include <utility>

namespace kestrine {

namespace {

// Below this shorter side the profiles are too short to tell a mask from
// the picture.
constexpr std::uint64_t kProfileMinSide = 160;

// Nearly square here means a width within 4 % of the height: at h = 1000 a difference of 40 passes
// (25 * 40 = 1000) and 41 does not.
bool wants_cleaned_edge_probe(const CleanupBox& box, const DetectSettings& settings) {
    const std::uint64_t diff = box.w > box.h ? box.w - box.h : box.h - box.w;
    return !settings.aspectLock && (settings.format == "6x6" || settings.format == "auto") &&
           box.m >= kProfileMinSide && 25 * diff <= box.h;
}

}  // namespace

CleanupInsets auto_cleanup_insets(const FrameCandidate& chosen, const LumaRaster& raster,
                                  const DetectSettings& settings) {
    const RotatedView view(raster, chosen.angle);
    const CleanupBox box = cleanup_box(chosen, raster.width, raster.height);

    EdgeInsetArray insets =
        probe_corners(view, CropBox{chosen.left, chosen.top, chosen.right, chosen.bottom});

    if (box.m >= kProfileMinSide) {
        const HolderBandRange range = holder_band_range(box);
        for (unsigned edge = kEdgeLeft; edge <= kEdgeBottom; ++edge) {
            EdgeProfileStats stats = classify_edge_profiles(view, box, edge_record(box, edge));
            insets[edge] =
                decide_edge_inset(edge, std::move(stats), box, insets[edge], view, range);
        }
        // Runs once all four edges are decided, because the square rules compare an inset with
        // exactly 2 and would misread a raised one.
        adjust_small_insets(insets, box.small_limit);
    }

    if (wants_cleaned_edge_probe(box, settings)) {
        const CleanedEdgeInsets cleaned = probe_cleaned_edges(chosen, raster);
        insets[kEdgeLeft] = std::max(insets[kEdgeLeft], cleaned.left);
        insets[kEdgeRight] = std::max(insets[kEdgeRight], cleaned.right);
    }

    // Must come last: it replaces an inset only while that is at most small_limit, so an edge the
    // probe raised to small_limit + 1 or more keeps its value.
    const std::uint8_t holder_side = place_holder_edge(raster, box, insets);
    return CleanupInsets{insets[kEdgeLeft], insets[kEdgeTop], insets[kEdgeRight],
                         insets[kEdgeBottom], holder_side};
}

}  // namespace kestrine
