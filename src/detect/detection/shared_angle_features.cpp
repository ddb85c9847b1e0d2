/*
 * Fetches an angle's feature records through the context's cache, supplying the function that
 * builds them when the cache asks for it.
 */
#include "detect/detection/shared_angle_features.hpp"

#include "detect/scoring/feature_rasters.hpp"

#include <memory>
#include <span>
#include <utility>

namespace kestrine {

SharedAngleFeatures build_angle_features(const DetectContext& context, double angle_degrees) {
    AngleItem item;
    item.angle = angle_degrees;
    item.features.reserve(4);
    build_feature_rasters(context, std::span<AngleItem>(&item, 1), false);
    return std::make_shared<const AngleFeatures>(std::move(item.features));
}

SharedAngleFeatures shared_angle_features(const DetectContext& context, double angle_degrees) {
    // Builds at the key's angle, not the caller's, so the records do not depend on which caller
    // came first.
    return context.feature_cache.get_or_build(
        angle_degrees, [&](double key_angle) { return build_angle_features(context, key_angle); });
}

}  // namespace kestrine
