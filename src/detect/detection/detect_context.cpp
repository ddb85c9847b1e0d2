/*
 * Builds a photo's shared context and fixes its quick-pass limit on first request, working through
 * a const reference.
 */
#include "detect/detection/detect_context.hpp"

#include <utility>

namespace kestrine {

// The raster is held by reference, so it must outlive the context.
DetectContext::DetectContext(std::optional<PerforationPrior> prior_in,
                             std::vector<PerforationBand> bands_in, const LumaRaster& raster_in,
                             double border_median_in, bool parallel_in)
    : prior(std::move(prior_in)),
      bands(std::move(bands_in)),
      raster(raster_in),
      border_median(border_median_in),
      parallel(parallel_in) {}

DetectContext new_detect_context(std::optional<PerforationPrior> prior,
                                 std::vector<PerforationBand> bands, const LumaRaster& raster,
                                 double border_median, bool parallel) {
    // Returning the temporary directly builds it in the caller's place; a named local would not
    // compile, as copying is deleted.
    return DetectContext(std::move(prior), std::move(bands), raster, border_median, parallel);
}

double init_quick_angle_limit(const DetectContext& context) {
    return context.quick_angle_limit.get_or_init([] { return 2.0; });
}

}  // namespace kestrine
