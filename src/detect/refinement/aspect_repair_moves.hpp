// The edge moves of the aspect repair: cutting a nearly square crop to an
// exact square, giving back part of an edge that the band peeling took, and
// trimming the long side. Each works on the crop's pixel box in the raster
// turned by the chosen frame's angle; none can fail, and a move that would
// leave an empty box is not made.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "detect/refinement/edge_strips.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "refined_frame.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine {

// A box that differs from the one given in one edge.
struct EdgeMove {
    CropBox box;
    BoxEdge edge = BoxEdge::kLeft;
};

// How many of the d columns that a wide crop loses come off its left edge.
// A strong line along one side of a tall enough box (at least 160 rows) is
// taken as a frame or holder edge worth keeping, so more of the cut comes
// from the other side; otherwise the cut is split evenly.
std::uint64_t choose_split_point(const CropBox& box, const LumaRaster& raster, std::uint64_t d,
                                 double angle);

// A nearly square crop cut to an exact square. A tall crop loses rows at the
// top and bottom (the odd one at the bottom). A wide crop loses `from_left`
// of its columns at the left and the rest at the right. `edges` lists the
// edges that moved, in the order left, top, right, bottom.
struct SquareCut {
    CropBox box;
    std::vector<BoxEdge> edges;
};

SquareCut cut_to_square(const CropBox& current, std::uint64_t from_left);

// Gives back part of an edge that the peeling moved on the crop's short side,
// never past where it stood before the peeling and by at most `cap` pixels,
// when the band given back does not look like mask and the new ratio lies
// within the tolerance of `expected`. The edge that lost more is tried
// first (top before bottom, left before right on a tie). The band test reads
// `raster_in_use` around the chosen box.
std::optional<EdgeMove> restore_peeled_edge(const CropBox& current, bool too_wide,
                                            const CropBox& pre_peel, const EdgePixels& peeled,
                                            std::uint64_t cap,
                                            double expected, const FrameCandidate& chosen,
                                            const LumaRaster& raster_in_use);

// Trims the long side of the crop to the expected ratio when the trim is at
// most `cap` pixels. Of the two edges on that side the one that the peeling
// moved less gives way (the right or bottom one on a tie).
std::optional<EdgeMove> shrink_to_ratio(const CropBox& current, bool too_wide,
                                        const EdgePixels& peeled, std::uint64_t cap,
                                        double expected);

// max(1, width) / max(1, height) of a box.
double box_ratio(const CropBox& box);

// True when `ratio` lies within a factor exp(0.035) of `expected` (or either
// is not positive, where no repair can help).
bool ratio_within_tolerance(double ratio, double expected);

}  // namespace kestrine
