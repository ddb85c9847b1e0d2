#include "detect/boundaries/boundary_fit.hpp"

#include "detect/boundaries/boundary_reangle.hpp"
#include "detect/boundaries/boundary_recheck.hpp"
#include "detect/boundaries/boundary_trace.hpp"
#include "detect/boundaries/dark_ring.hpp"
#include "detect/boundaries/edge_line_fit.hpp"
#include "detect/boundaries/prior_edges.hpp"
#include "detect/scoring/edge_support.hpp"
#include "detect/scoring/mask_ring.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cstdlib>

namespace kestrine {

namespace {

// Seed supports at least this strong on every edge send even a box whose
// fits disagree to the rebate search: a rebate band can pull an edge fit
// off the frame's own edge.
constexpr double kRebateWorthy = 0.5;

BoundaryCheck verdict(const FrameCandidate& box, std::optional<EdgeSupports> supports,
                      bool valid) {
    BoundaryCheck c;
    c.supports = supports;
    c.left = box.left;
    c.top = box.top;
    c.right = box.right;
    c.bottom = box.bottom;
    c.angle = box.angle;
    c.valid = valid;
    return c;
}

EdgeSupports supports_of(const LumaRaster& raster, const FrameCandidate& box) {
    return edge_step_support(raster, box.left, box.top, box.right, box.bottom, box.angle);
}

bool is_proper(const FrameCandidate& c) { return c.left < c.right && c.top < c.bottom; }

bool same_box(const FrameCandidate& a, const FrameCandidate& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

BoundaryCheck fit_and_validate_boundary(FrameCandidate seed, const LumaRaster& raster,
                                        bool allow_rebate, const EdgePolarities& polarities,
                                        const std::optional<PerforationPrior>& prior,
                                        double max_angle, double fill) {
    BoundaryTraceSink trace;
    if (trace_enabled()) {
        trace.write = trace_line;
        trace.rebate.write = trace_line;
        // The rebate search runs at most once per call (its re-evaluation
        // skips it), so looking the variable up here is looking it up at
        // every search.
        trace.rebate.every_depth = std::getenv("KESTRINE_TRACE_ALL") != nullptr;
    }
    return fit_and_validate_boundary(seed, raster, allow_rebate, polarities, prior, max_angle,
                                     fill, trace);
}

BoundaryCheck fit_and_validate_boundary(FrameCandidate seed, const LumaRaster& raster,
                                        bool allow_rebate, const EdgePolarities& polarities,
                                        const std::optional<PerforationPrior>& prior,
                                        double max_angle, double fill,
                                        const BoundaryTraceSink& trace) {
    const EdgeFlags vouched = vouched_edges(seed, prior);
    const EdgeSupports seed_supports = supports_of(raster, seed);
    const EdgeFits fits = fit_edge_lines(seed, raster, polarities, fill);
    if (trace.write) {
        trace.write(boundary_fits_trace_text(seed, polarities, vouched, seed_supports, fits));
    }

    const Reangle reangle = reangle_from_fits(fits, seed.angle, max_angle);
    const FrameCandidate box = rebuild_box(seed, reangle, fits, vouched, prior, raster.width,
                                           raster.height, !allow_rebate);
    if (!box_fits_raster(box, raster.width, raster.height)) {
        // Fitted lines that met or crossed (on a box a few pixels across,
        // opposite edges can fit the same step) rebuild no box at all: the
        // fit failed, and the seed stands, unverified.
        return verdict(is_proper(box) ? box : seed, std::nullopt, false);
    }
    const bool agree = edges_agree(fits, vouched, reangle.delta);

    const std::optional<double> base = prior ? prior->base : std::nullopt;
    if (allow_rebate &&
        (agree || std::all_of(seed_supports.begin(), seed_supports.end(),
                              [](double s) { return s >= kRebateWorthy; }))) {
        const RebateResult trimmed =
            find_rebate(box, raster, overlong_edges(box, prior), base, trace.rebate);
        if (!same_box(trimmed.candidate, box)) {
            return fit_and_validate_boundary(trimmed.candidate, raster, false, trimmed.polarities,
                                             prior, max_angle, fill, trace);
        }
    }
    if (!agree) return verdict(box, std::nullopt, false);

    const EdgeSupports supports = supports_of(raster, box);
    if (mask_ring_test(raster, box.left, box.top, box.right, box.bottom, base.has_value(),
                       box.angle, base.value_or(0.0))
            .found) {
        if (trace.write) trace.write(mask_ring_trace_text(box));
        return verdict(box, supports, false);
    }
    if (has_dark_ring(raster, box)) return verdict(box, supports, false);

    const EdgeFits refits = fit_edge_lines(box, raster, polarities, fill);
    const RecheckOutcome recheck = recheck_edges(box, refits, vouched, supports);
    if (!recheck.valid) {
        if (recheck.mismatch && trace.write) {
            trace.write(recheck_trace_text(box, *recheck.mismatch));
        }
        return verdict(box, supports, false);
    }
    return verdict(box, supports, true);
}

}  // namespace kestrine
