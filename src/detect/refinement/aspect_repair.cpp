#include "detect/refinement/aspect_repair.hpp"

#include "numeric.hpp"

namespace kestrine {

// Stand-in until expected ratios are looked up: the record of a repair that
// knows no ratio for the format and therefore moves nothing.
AspectRepairOutcome repair_aspect(const FrameCandidate&, const CropBox&, double before_ratio,
                                  const CropBox&, const EdgePixels&, std::uint8_t,
                                  const LumaRaster&, const LumaRaster&,
                                  const DetectSettings& settings) {
    AspectRepairOutcome out;
    AspectRepair& r = out.record;
    r.enabled = false;
    r.format = settings.format;
    r.beforeRatio = round_decimals(before_ratio, 6);
    r.afterRatio = r.beforeRatio;
    r.strategy = "none";
    if (settings.target != "inside_image") {
        r.reason = "target_not_inside_image";
    } else if (!settings.aspectLock) {
        r.reason = "aspect_lock_disabled";
    } else {
        r.reason = "unknown_format";
    }
    return out;
}

}  // namespace kestrine
