#include "detect/refinement/band_peeling.hpp"

#include "numeric.hpp"

#include <algorithm>

namespace kestrine {

namespace {

// Largest share of the chosen box, in percent, that peeling may take off
// one edge; 0 means the setting never peels.
double peel_cap_percent(const std::string& mask_safety) {
    if (mask_safety == "nlp_safe") return 8.0;
    if (mask_safety == "aggressive") return 12.0;
    return 0.0;
}

}  // namespace

// Stand-in until the bands are tested: the box unchanged, the working raster
// and the record of a peeling that moved no edge, with the caps that the
// setting allows.
BandPeeling peel_mask_bands(const CropBox& pre_peel, const FrameCandidate& chosen,
                            const LumaRaster&, const DetectSettings& settings) {
    const double cap = peel_cap_percent(settings.maskSafety);
    const double w1 = static_cast<double>(std::max<std::uint64_t>(
        chosen.right > chosen.left ? chosen.right - chosen.left : 0, 1));
    const double h1 = static_cast<double>(std::max<std::uint64_t>(
        chosen.bottom > chosen.top ? chosen.bottom - chosen.top : 0, 1));

    BandPeeling out;
    out.box = pre_peel;
    out.mask_cleanup.maskSafety = settings.maskSafety;
    out.mask_cleanup.maxExtraPixels.x = round_to<std::uint64_t>(cap * w1 / 100.0);
    out.mask_cleanup.maxExtraPixels.y = round_to<std::uint64_t>(cap * h1 / 100.0);
    return out;
}

}  // namespace kestrine
