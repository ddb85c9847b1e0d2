// The feature records of one angle for the validators: the four
// GradientProfiles of the angle's key (one per feature raster), built once
// per key and photo in the context's feature cache and shared read-only.
// Every angle below 0.125 degrees in magnitude shares the records of 0.0.
#pragma once

#include "detect/detection/detect_context.hpp"

namespace kestrine {

// The shared records of the angle's key, built on first demand; concurrent
// callers of one key wait for that one build.
SharedAngleFeatures shared_angle_features(const DetectContext& context, double angle_degrees);

// The initialiser of one feature cell: the four records at `angle_degrees`,
// built sequentially (one angle never fans out).
SharedAngleFeatures build_angle_features(const DetectContext& context, double angle_degrees);

}  // namespace kestrine
