/*
 * Collects the angles of the choices to be validated, asks the feature cache which of them it
 * lacks, builds those in one call and hands the results back to the cache. Nothing is returned:
 * later readers benefit solely through the context's cache, so this has to run before them.
 */
#include "detect/detection/feature_prefill.hpp"

#include "detect/scoring/feature_rasters.hpp"

#include <memory>
#include <utility>

namespace kestrine {

std::vector<double> prefill_angles(std::span<const std::optional<FrameCandidate>> choices,
                                   bool broad) {
    std::vector<double> angles;
    for (const auto& c : choices) {
        // Angles are not made unique here, so two choices at one angle give two entries and get
        // past the minimum of two.
        if (c && (broad || c->state == kStateAccepted)) angles.push_back(c->angle);
    }
    return angles;
}

void prefill_angle_features(const DetectContext& context,
                            std::span<const std::optional<FrameCandidate>> choices, bool broad) {
    const std::vector<double> angles = prefill_angles(choices, broad);
    // One validation task would build a single angle's records no slower
    // on its own.
    if (angles.size() < 2) return;
    const std::vector<double> missing = context.feature_cache.missing_angles(angles);
    if (missing.empty()) return;
    std::vector<AngleItem> items;
    items.reserve(missing.size());
    for (double a : missing) {
        AngleItem item;
        item.angle = a;
        items.push_back(std::move(item));
    }
    // The items are filled in place; each one's features are then moved into a shared read-only
    // record.
    build_feature_rasters(context, items, context.parallel);
    for (AngleItem& item : items) {
        context.feature_cache.insert_built(
            item.angle, std::make_shared<const AngleFeatures>(std::move(item.features)));
    }
}

}  // namespace kestrine
