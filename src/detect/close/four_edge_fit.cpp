#include "detect/close/four_edge_fit.hpp"

namespace kestrine {

// SEAM: the four-edge fit itself is not written yet. Until it is, it finds
// nothing, which sends the close detector's prior and side-level routes to
// "no frame"; replace this body with the fit.
std::optional<FormatResult> fit_four_edges(const LumaRaster& /*raster*/,
                                           const std::array<SideProfiles, 4>& /*sets*/,
                                           const std::optional<PerforationPrior>& /*prior*/,
                                           const std::array<double, 4>& /*levels*/,
                                           double /*max_rotation*/, bool /*bright_surround*/) {
    return std::nullopt;
}

}  // namespace kestrine
