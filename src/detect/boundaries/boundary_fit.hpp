// Turns a seed box from the rectangle search into a frame boundary with a
// verdict. The seed's edges are fitted as lines, the lines give a corrected
// angle and a rebuilt box; a box whose edges disagree on the angle is no
// frame boundary. A box that is (or nearly is) one goes to the rebate
// search, and when that trims an unexposed film border off it, the trimmed
// box is evaluated once more on its own, with the rebate's polarities
// steering its edge fits. A surviving box is measured (edge supports), then
// must show neither a mask ring nor a dark ring just inside its edges, and
// its edges, fitted once more at the new angle, must lie where the box puts
// them. Every problem becomes an invalid verdict; nothing here fails. A
// rebuilt box whose opposite edges meet or cross is no box: its verdict
// carries the seed's box and angle instead.
#pragma once

#include "detect/boundaries/boundary_check.hpp"
#include "detect/boundaries/box_edges.hpp"
#include "detect/boundaries/rebate_search.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace kestrine {

// The seed's box and angle are read; the rebuilt box keeps its other fields.
// `allow_rebate` is false only for the evaluation of a rebate-trimmed box,
// whose edges were placed on the rebate's inner border with `polarities`.
// `max_angle` bounds the new angle's magnitude; `fill` is read where the
// edge fits look outside the raster (the photo's border median).
// With tracing on, writes the fits line of each evaluation, the mask ring
// and recheck lines of an invalid box, and the rebate search's lines.
BoundaryCheck fit_and_validate_boundary(FrameCandidate seed, const LumaRaster& raster,
                                        bool allow_rebate, const EdgePolarities& polarities,
                                        const std::optional<PerforationPrior>& prior,
                                        double max_angle, double fill);

// Where one evaluation's trace lines go: `write` takes the fits, mask ring
// and recheck lines (nowhere when empty), `rebate` the rebate search's.
struct BoundaryTraceSink {
    std::function<void(std::string_view)> write;
    RebateTraceSink rebate;
};

BoundaryCheck fit_and_validate_boundary(FrameCandidate seed, const LumaRaster& raster,
                                        bool allow_rebate, const EdgePolarities& polarities,
                                        const std::optional<PerforationPrior>& prior,
                                        double max_angle, double fill,
                                        const BoundaryTraceSink& trace);

}  // namespace kestrine
