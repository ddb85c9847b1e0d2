/*
 * Computes new pixel boxes for a crop whose width over height is off, changing no state outside
 * the functions. For a square cut, choose_split_point weighs the lines at the left and right
 * edges, and its count of columns feeds cut_to_square. Otherwise repair_aspect tries
 * restore_peeled_edge first and falls back on shrink_to_ratio when no edge can be given back, so
 * picture is trimmed last. Both take the crop by const reference and return a moved copy or
 * nothing. box_ratio and ratio_within_tolerance supply the measure by which a restored box is
 * accepted.
 */
#include "detect/refinement/aspect_repair_moves.hpp"

#include "detect/io/rotated_view.hpp"
#include "detect/io/view_samplers.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrine {

namespace {



std::uint64_t width_of(const CropBox& b) { return sub_sat(b.right, b.left); }
std::uint64_t height_of(const CropBox& b) { return sub_sat(b.bottom, b.top); }

// The strongest of three line measures; a measure that is not a number
// says nothing about a line and is passed over.
double strongest(const LineStepSum& steps, std::uint64_t c0, std::uint64_t c1,
                 std::uint64_t c2) {
    // If all three measures are NaN the result is NaN too; the comparisons in choose_split_point
    // are then false and the cut is split evenly.
    return std::fmax(std::fmax(steps(c0), steps(c1)), steps(c2));
}

struct RestoreCandidate {
    BoxEdge edge;
    // Decides the order of the two attempts and whether an edge is tried at all; the distance to
    // move comes from the boxes instead.
    std::uint64_t peeled;
};

// The box with one edge moved outward by up to `give` pixels, not past its
// position before the peeling.
CropBox widen(CropBox box, BoxEdge edge, std::uint64_t give, const CropBox& pre_peel) {
    switch (edge) {
        case BoxEdge::kLeft: box.left = std::max(sub_sat(box.left, give), pre_peel.left); break;
        case BoxEdge::kTop: box.top = std::max(sub_sat(box.top, give), pre_peel.top); break;
        case BoxEdge::kRight:
            box.right = std::min(add_sat(box.right, give), pre_peel.right);
            break;
        case BoxEdge::kBottom:
            box.bottom = std::min(add_sat(box.bottom, give), pre_peel.bottom);
            break;
    }
    return box;
}

// Pixels between the edge and its position before the peeling.
std::uint64_t room_to_restore(const CropBox& box, BoxEdge edge, const CropBox& pre_peel) {
    // An edge already at or outside its earlier position yields 0. The caller then skips it, which
    // matters because the clamp in widen would pull such an edge inward.
    switch (edge) {
        case BoxEdge::kLeft: return sub_sat(box.left, pre_peel.left);
        case BoxEdge::kTop: return sub_sat(box.top, pre_peel.top);
        case BoxEdge::kRight: return sub_sat(pre_peel.right, box.right);
        case BoxEdge::kBottom: return sub_sat(pre_peel.bottom, box.bottom);
    }
    return 0;
}

// Whether the band just inside the restored edge may be shown. A band that
// sides clearly with the picture is safe even where the mask test, which
// weighs the means more loosely, would call it mask.
bool restored_band_is_safe(const LumaRaster& raster, BoxEdge edge, const FrameCandidate& chosen,
                           const CropBox& box) {
    const bool across_x = edge == BoxEdge::kLeft || edge == BoxEdge::kRight;
    const double dim = static_cast<double>(std::max<std::uint64_t>(
        across_x ? sub_sat(chosen.right, chosen.left) : sub_sat(chosen.bottom, chosen.top), 1));
    // The sizes follow the chosen frame, not the crop: a side of 800 pixels gives a band of 20, a
    // step of 10 and a look distance of 60.
    std::uint64_t band = round_to<std::uint64_t>(0.025 * dim);
    if (band < 3) band = 2;
    const std::uint64_t step = std::max<std::uint64_t>(1, round_to<std::uint64_t>(0.0125 * dim));
    const std::uint64_t look = std::max(3 * band, 6 * step);

    const StripSamples strips = sample_edge_strips(raster, edge, chosen, box, band, look);
    if (!strips.band.empty() && !strips.outside.empty() && !strips.inside.empty()) {
        const double mb = strip_mean(strips.band);
        const double mo = strip_mean(strips.outside);
        const double mi = strip_mean(strips.inside);
        // With outside 0.10, inside 0.50 and band 0.40 the band is 0.30 from the outside and 0.10
        // from the inside, so it passes. At 0.31 the distances are 0.21 and 0.19, short of the
        // 0.025 margin, and the mask test decides.
        if (std::fabs(mo - mi) >= 0.08 && std::fabs(mb - mo) > std::fabs(mb - mi) + 0.025) {
            return true;
        }
    }
    return !band_is_mask_like(strips);
}

}  // namespace

// The floor of 1 on both sides keeps the division defined for an empty box.
double box_ratio(const CropBox& box) {
    return static_cast<double>(std::max<std::uint64_t>(1, width_of(box))) /
           static_cast<double>(std::max<std::uint64_t>(1, height_of(box)));
}

// The logarithm makes the limit the same for a ratio and its inverse; around 1.5 it accepts
// roughly 1.448 to 1.553.
bool ratio_within_tolerance(double ratio, double expected) {
    return ratio <= 0.0 || expected <= 0.0 || std::fabs(std::log(ratio / expected)) <= 0.035;
}

std::uint64_t choose_split_point(const CropBox& box, const LumaRaster& raster, std::uint64_t d,
                                 double angle) {
    const std::uint64_t h = height_of(box);
    if (d <= 1 || h < 160) return d / 2;

    const RotatedView view(raster, angle);
    const LineStepSum steps = line_step_sum(view, box.top, h);
    // Columns just inside each edge; a column before the raster reads its
    // first one rather than wrapping to the far side.
    const double e_left = strongest(steps, box.left, add_sat(box.left, 2), add_sat(box.left, 4));
    // The right bound is exclusive, so these columns lie as far inside their edge as the three on
    // the left do.
    const double e_right =
        strongest(steps, sub_sat(box.right, 1), sub_sat(box.right, 3), sub_sat(box.right, 5));

    if (e_left > 2.0 && e_left > 3.0 * e_right) return std::max(d / 8, sub_sat(d / 2, h / 100));
    if (e_right > 2.0 && e_right > 3.0 * e_left) return std::min(d / 2 + h / 100, d - d / 8);
    return d / 2;
}

SquareCut cut_to_square(const CropBox& current, std::uint64_t from_left) {
    const std::uint64_t w = width_of(current);
    const std::uint64_t h = height_of(current);
    SquareCut out{current, {}};
    if (w <= h) {
        const std::uint64_t d = h - w;
        // For d = 3 the top loses one row and the bottom two; for d = 1 the top stays and is not
        // listed.
        out.box.top += d / 2;
        out.box.bottom -= d - d / 2;
        if (d / 2 > 0) out.edges.push_back(BoxEdge::kTop);
        if (d - d / 2 > 0) out.edges.push_back(BoxEdge::kBottom);
    } else {
        const std::uint64_t d = w - h;
        // Capping at d keeps the right-hand share, d - c, from wrapping below zero.
        const std::uint64_t c = std::min(from_left, d);
        out.box.left += c;
        out.box.right -= d - c;
        if (c > 0) out.edges.push_back(BoxEdge::kLeft);
        if (c < d) out.edges.push_back(BoxEdge::kRight);
    }
    return out;
}

std::optional<EdgeMove> restore_peeled_edge(const CropBox& current, bool too_wide,
                                            const CropBox& pre_peel, const EdgePixels& peeled,
                                            std::uint64_t cap, double expected,
                                            const FrameCandidate& chosen,
                                            const LumaRaster& raster_in_use) {
    const double w = static_cast<double>(width_of(current));
    const double h = static_cast<double>(height_of(current));

    // A crop that is too wide needs rows back, one that is too tall columns.
    std::uint64_t need = 0;
    RestoreCandidate first{}, second{};
    if (too_wide) {
        // Expects too_wide to agree with the box, so that the difference is not negative before it
        // becomes an unsigned count. A 900 x 564 crop at 1.5 needs 36 rows.
        need = round_to<std::uint64_t>(w / expected - h);
        first = {BoxEdge::kTop, peeled.top};
        second = {BoxEdge::kBottom, peeled.bottom};
    } else {
        need = round_to<std::uint64_t>(h * expected - w);
        first = {BoxEdge::kLeft, peeled.left};
        second = {BoxEdge::kRight, peeled.right};
    }
    if (second.peeled > first.peeled) std::swap(first, second);

    for (const RestoreCandidate& c : {first, second}) {
        if (c.peeled == 0) continue;
        const std::uint64_t give =
            std::min(std::min(room_to_restore(current, c.edge, pre_peel), need), cap);
        if (give == 0) continue;
        const CropBox box = widen(current, c.edge, give, pre_peel);
        if (box.right <= box.left || box.bottom <= box.top) continue;
        if (!restored_band_is_safe(raster_in_use, c.edge, chosen, box)) continue;
        // Each edge must reach the tolerance alone; the two are not combined. For the 900 x 564
        // crop a cap of 24 gives 588 rows and 1.531, which is accepted, while a cap of 12 gives
        // 576 rows and 1.5625, which is not.
        if (ratio_within_tolerance(box_ratio(box), expected)) return EdgeMove{box, c.edge};
    }
    return std::nullopt;
}

std::optional<EdgeMove> shrink_to_ratio(const CropBox& current, bool too_wide,
                                        const EdgePixels& peeled, std::uint64_t cap,
                                        double expected) {
    const std::uint64_t w = width_of(current);
    const std::uint64_t h = height_of(current);
    EdgeMove out{current, BoxEdge::kRight};
    if (too_wide) {
        const std::uint64_t target = round_to<std::uint64_t>(expected * static_cast<double>(h));
        // The first test also protects the unsigned subtraction in the second. A trim over the cap
        // is refused outright rather than shortened: 900 x 564 at 1.5 has target 846 and needs a
        // cap of at least 54.
        if (target >= w || w - target > cap) return std::nullopt;
        const std::uint64_t trim = w - target;
        if (peeled.left < peeled.right) {
            out.box.left += trim;
            out.edge = BoxEdge::kLeft;
        } else {
            out.box.right -= trim;
            out.edge = BoxEdge::kRight;
        }
    } else {
        const std::uint64_t target = round_to<std::uint64_t>(static_cast<double>(w) / expected);
        if (target >= h || h - target > cap) return std::nullopt;
        const std::uint64_t trim = h - target;
        if (peeled.top < peeled.bottom) {
            out.box.top += trim;
            out.edge = BoxEdge::kTop;
        } else {
            out.box.bottom -= trim;
            out.edge = BoxEdge::kBottom;
        }
    }
    // A target that rounds to 0 would trim the whole side away.
    if (out.box.left >= out.box.right || out.box.top >= out.box.bottom) return std::nullopt;
    return out;
}

}  // namespace kestrine
