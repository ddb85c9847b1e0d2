/*
 * Builds the boundary fit's trace lines as plain strings and writes nothing itself. Small helpers
 * turn boxes, points and fits into text, which the three line builders join with fixed words.
 */
#include "detect/boundaries/boundary_trace.hpp"

#include "debug_text.hpp"
#include "numeric.hpp"

namespace kestrine {

namespace {

std::string box_text(const FrameCandidate& c) {
    return "(" + debug_u64(c.left) + "," + debug_u64(c.top) + ")-(" + debug_u64(c.right) + "," +
           debug_u64(c.bottom) + ")";
}

// Halves go away from zero, so 0.125 becomes 0.13, while fixed_real would print it as 0.12.
double two_decimals(double v) { return round_half_away(v * 100.0) / 100.0; }

std::string point_text(const EdgePoint& p) {
    return "(" + debug_real(round_half_away(p.x)) + ", " + debug_real(round_half_away(p.y)) + ")";
}

// The ends keep the fit's own order, p0 before p1, and are not sorted.
std::string fit_text(const std::optional<EdgeFit>& f) {
    if (!f) return "None";
    DebugList ends;
    ends.item(point_text(f->p0)).item(point_text(f->p1));
    return "Some((" + debug_real(two_decimals(f->angle)) + ", " + ends.finish() + "))";
}

}  // namespace

std::string boundary_fits_trace_text(const FrameCandidate& seed, const EdgePolarities& polarities,
                                     const EdgeFlags& vouched, const EdgeSupports& seed_supports,
                                     const EdgeFits& fits) {
    DebugList pols;
    DebugList flags;
    DebugList supports;
    DebugList fitted;
    // One index serves all four arrays because they share the order left, right, top, bottom;
    // box_text prints left, top, right, bottom instead.
    for (std::size_t i = 0; i < 4; ++i) {
        // std::to_string promotes the int8_t to int, so a polarity prints as a number, not as a
        // character.
        pols.item(std::to_string(polarities[i]));
        flags.item(debug_bool(vouched[i]));
        supports.item(debug_real(two_decimals(seed_supports[i])));
        fitted.item(fit_text(fits[i]));
    }
    // finish moves the text out of its list, so each list is finished just once, here.
    return "fits " + box_text(seed) + " a=" + fixed_real(seed.angle, 2) +
           " rebate=" + pols.finish() + " vouched=" + flags.finish() +
           " seed=" + supports.finish() + ": " + fitted.finish();
}

std::string mask_ring_trace_text(const FrameCandidate& box) {
    return "mask ring " + box_text(box) + " -> invalid";
}

std::string recheck_trace_text(const FrameCandidate& box, const RecheckMismatch& mismatch) {
    return "recheck " + box_text(box) + " edge " + debug_u64(mismatch.edge) +
           ": fitted " + fixed_real(mismatch.fitted, 1) + " vs " +
           debug_u64(mismatch.coordinate) + " angle " + fixed_real(mismatch.angle, 2) +
           " -> invalid";
}

}  // namespace kestrine
