#include "detect/refinement/band_peeling.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/refinement/edge_strips.hpp"
#include "detect/scoring/rotate_raster.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <limits>

namespace kestrine {

namespace {




// Percent of the chosen box's side: the band judged, the step of one move
// and the most one edge may lose (0: the setting never peels).
struct PeelPercents {
    double band;
    double step;
    double cap;
};

PeelPercents peel_percents(const std::string& mask_safety) {
    if (mask_safety == "nlp_safe") return {2.5, 1.25, 8.0};
    if (mask_safety == "aggressive") return {3.0, 1.5, 12.0};
    return {2.5, 1.25, 0.0};
}

PeelSizes axis_sizes(const PeelPercents& p, double side) {
    PeelSizes s;
    s.cap = round_to<std::uint64_t>(p.cap * side / 100.0);
    s.band = round_to<std::uint64_t>(p.band * side / 100.0);
    // A band of one or two pixels is too thin to tell mask from picture
    // edge; two is the least that is judged.
    if (s.band < 3) s.band = 2;
    s.step = std::max<std::uint64_t>(1, round_to<std::uint64_t>(p.step * side / 100.0));
    s.look = std::max(mul_sat(s.band, 3), mul_sat(s.step, 6));
    return s;
}

bool horizontal_axis(BoxEdge edge) { return edge == BoxEdge::kLeft || edge == BoxEdge::kRight; }

// Moves one edge inward while its band looks like mask; returns the pixels
// it moved.
std::uint64_t peel_edge(CropBox& box, BoxEdge edge, const PeelSizes& s,
                        const FrameCandidate& chosen, const LumaRaster& raster) {
    std::uint64_t moved = 0;
    for (;;) {
        // Keep room for the band and the reference strip inside the box.
        const bool room = horizontal_axis(edge)
                              ? add_sat(add_sat(box.left, s.look), s.band) < box.right
                              : add_sat(add_sat(box.top, s.look), s.band) < box.bottom;
        if (!room) break;
        if (!band_is_mask_like(sample_edge_strips(raster, edge, chosen, box, s.band, s.look))) {
            break;
        }
        const std::uint64_t d = std::min(s.step, s.cap - moved);
        switch (edge) {
            case BoxEdge::kLeft: box.left += d; break;
            case BoxEdge::kTop: box.top += d; break;
            case BoxEdge::kRight: box.right = sub_sat(box.right, d); break;
            case BoxEdge::kBottom: box.bottom = sub_sat(box.bottom, d); break;
        }
        moved += d;
        if (moved >= s.cap) break;
    }
    return moved;
}

double share(std::uint64_t moved, std::uint64_t extent) {
    const double e = static_cast<double>(std::max<std::uint64_t>(extent, 1));
    return round_decimals(static_cast<double>(moved) / e, 6);
}

}  // namespace

PeelAxes peel_sizes(const FrameCandidate& chosen, const std::string& mask_safety) {
    const PeelPercents p = peel_percents(mask_safety);
    const double w1 =
        static_cast<double>(std::max<std::uint64_t>(sub_sat(chosen.right, chosen.left), 1));
    const double h1 =
        static_cast<double>(std::max<std::uint64_t>(sub_sat(chosen.bottom, chosen.top), 1));
    return PeelAxes{axis_sizes(p, w1), axis_sizes(p, h1)};
}

BandPeeling peel_mask_bands(const CropBox& pre_peel, const FrameCandidate& chosen,
                            const LumaRaster& raster, const DetectSettings& settings) {
    const PeelAxes sizes = peel_sizes(chosen, settings.maskSafety);
    const bool peels = settings.target == "inside_image" && settings.insetMode != "auto" &&
                       sizes.x.cap > 0 && sizes.y.cap > 0;

    BandPeeling out;
    out.box = pre_peel;
    EdgePixels moved;
    if (peels) {
        // The box is axis-aligned only in the raster turned by its angle; the
        // copy is made once here because every band test reads it.
        if (chosen.angle != 0.0) {
            out.turned_raster = rotate_raster(raster, chosen.angle, border_median(raster));
        }
        const LumaRaster& in_use = out.turned_raster ? *out.turned_raster : raster;
        moved.left = peel_edge(out.box, BoxEdge::kLeft, sizes.x, chosen, in_use);
        moved.right = peel_edge(out.box, BoxEdge::kRight, sizes.x, chosen, in_use);
        moved.top = peel_edge(out.box, BoxEdge::kTop, sizes.y, chosen, in_use);
        moved.bottom = peel_edge(out.box, BoxEdge::kBottom, sizes.y, chosen, in_use);
    }

    // The turned copy has the working raster's size, so either gives the
    // shares.
    MaskCleanup& m = out.mask_cleanup;
    m.maskSafety = settings.maskSafety;
    if (moved.left > 0) m.edges.emplace_back(box_edge_name(BoxEdge::kLeft));
    if (moved.top > 0) m.edges.emplace_back(box_edge_name(BoxEdge::kTop));
    if (moved.right > 0) m.edges.emplace_back(box_edge_name(BoxEdge::kRight));
    if (moved.bottom > 0) m.edges.emplace_back(box_edge_name(BoxEdge::kBottom));
    m.extraPixels = moved;
    m.extraNormalized =
        EdgeFractions{share(moved.left, raster.width), share(moved.top, raster.height),
                      share(moved.right, raster.width), share(moved.bottom, raster.height)};
    m.maxExtraPixels = AxisPixels{sizes.x.cap, sizes.y.cap};
    return out;
}

}  // namespace kestrine
