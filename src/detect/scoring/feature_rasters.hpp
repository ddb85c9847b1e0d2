// The feature records of a photo at a set of angles. Besides the working
// raster itself, three derived rasters show frame edges that the plain
// brightness can hide: a percentile-normalised raster (contrast stretched
// between the 5th and 95th percentiles), a gradient-magnitude raster and a
// bright mask (samples at or above the 55th percentile). Each of the four is
// rotated to every requested angle and condensed into its GradientProfiles.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "luma_raster.hpp"

#include <span>

namespace kestrine {

// One angle's unit of work: every build appends four records to `features`,
// in the order base, normalised, gradient, mask.
struct AngleItem {
    double angle = 0.0;  // degrees
    AngleFeatures features;
};

// Appends the profiles (without prior) of `raster` rotated to the item's
// angle with `fill` outside; an angle whose bit pattern is that of +0.0
// profiles the raster itself.
void angle_features(const LumaRaster& raster, double fill, AngleItem& item);

// Appends four records to every item: the profiles of the working raster
// (fill: the context's border median), then of the normalised, gradient and
// mask rasters (fill: each one's own border median). Forces the context's
// percentiles. The four passes run one after another; within a pass the
// items run on the worker pool when `parallel` is set, with the same records
// as in order.
void build_feature_rasters(const DetectContext& context, std::span<AngleItem> items, bool parallel);

}  // namespace kestrine
