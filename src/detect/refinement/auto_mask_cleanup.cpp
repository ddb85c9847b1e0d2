#include "detect/refinement/auto_mask_cleanup.hpp"

namespace kestrine {

// Stand-in until the cleanup measures the mask: the insets it returns when
// no corner, profile or holder edge moves an edge.
CleanupInsets auto_cleanup_insets(const FrameCandidate&, const LumaRaster&,
                                  const DetectSettings&) {
    return CleanupInsets{2, 2, 2, 2, kHolderNone};
}

}  // namespace kestrine
