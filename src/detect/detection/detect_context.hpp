// The per-photo detection context that every detector of one photo shares:
// the working raster, what the perforation search found, the border median
// (the fill value of the photo's rotations), and the per-angle caches that
// let detectors, stages and worker tasks share work done at one angle.
//
// The context is shared by const reference; its caches and once-set cells
// are its only mutable parts. Each cache has its own lock, held only to look
// up, insert, take out or put back an entry, never while anything is
// computed, and no task holds both. A cache lock left behind by a holder
// that failed makes every later acquisition an internal fault.
#pragma once

#include "detect/detection/angle_caches.hpp"
#include "once_cell.hpp"
#include "detect/sprockets/perforation_bands.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrine {

// The per-angle record of the candidate search (its reusable results and
// search state); defined with the search.
struct AngleMemoEntry;

// The profiles of one raster at one angle; defined with the profile stage.
struct GradientProfiles;

// The four profiles of one angle, one per feature raster; shared read-only
// by every holder, who may keep it after the context is gone.
using AngleFeatures = std::vector<GradientProfiles>;
using SharedAngleFeatures = std::shared_ptr<const AngleFeatures>;

// The per-angle results of the candidate search, taken out by a search,
// worked on without the lock and put back (or dropped).
using AngleResultMemo = AngleMemo<AngleMemoEntry>;

// The four profiles of each angle key, built once per key and photo; read
// through shared_angle_features, or pre-filled by the multi-format detector.
using AngleFeatureCache = AngleCellCache<SharedAngleFeatures>;

// The 5th, 55th and 95th percentiles of the working raster.
struct RasterPercentiles {
    double p5 = 0.0;
    double p55 = 0.0;
    double p95 = 0.0;
};

struct DetectContext {
    DetectContext(std::optional<PerforationPrior> prior, std::vector<PerforationBand> bands,
                  const LumaRaster& raster, double border_median, bool parallel);
    DetectContext(const DetectContext&) = delete;
    DetectContext& operator=(const DetectContext&) = delete;

    std::optional<PerforationPrior> prior;
    std::vector<PerforationBand> bands;  // in the order the band search found them
    const LumaRaster& raster;            // borrowed from the photo's pipeline
    double border_median;                // fill value of this photo's rotations
    AngleResultMemo result_memo;
    // Set once, to 2.0, by the quick auto pass; stays set for the photo.
    mutable OnceCell<double> quick_angle_limit;
    // Set on the first feature build of the photo; never changes afterwards.
    mutable OnceCell<RasterPercentiles> raster_percentiles;
    AngleFeatureCache feature_cache;
    bool parallel;  // detectors may run their stages on the worker pool
};

// A context with empty caches and unset cells.
DetectContext new_detect_context(std::optional<PerforationPrior> prior,
                                 std::vector<PerforationBand> bands, const LumaRaster& raster,
                                 double border_median, bool parallel);

// Sets the quick-pass angle limit to 2.0 unless it is set; returns its value.
double init_quick_angle_limit(const DetectContext& context);

}  // namespace kestrine
