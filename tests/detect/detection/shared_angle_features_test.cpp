/*
 * Checks how feature records are shared between angles of one detection context. Requests for
 * angles close to zero must return the very same records, built for exactly 0.0, while 0.125 gets
 * records of its own that a repeated request returns again. Records built directly for the same
 * angle serve as the reference for the contents.
 */
#include "detect/detection/shared_angle_features.hpp"

#include "detect/scoring/feature_rasters.hpp"
#include "detect/scoring/gradient_profiles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

namespace kestrine {
namespace {

// Bright frame with a tilted edge, so that turned profiles differ.
LumaRaster framed_raster() {
    LumaRaster r;
    r.width = 64;
    r.height = 48;
    r.samples.resize(64 * 48);
    for (std::uint64_t y = 0; y < 48; ++y) {
        for (std::uint64_t x = 0; x < 64; ++x) {
            // Integer division moves the left edge one column right every 8 rows: it is at column
            // 11 in row 8 and at 14 in row 39.
            const bool inside = x >= 10 + y / 8 && x < 54 && y >= 8 && y < 40;
            const double grain = 0.001 * static_cast<double>((x * 7 + y * 3) % 11);
            r.samples[x + 64 * y] = inside ? 0.8 : 0.15 + grain;
        }
    }
    return r;
}

TEST(SharedAngleFeatures, SmallAnglesShareTheRecordsOfZero) {
    const LumaRaster raster = framed_raster();
    const DetectContext context = new_detect_context(std::nullopt, {}, raster, 0.15, false);

    const SharedAngleFeatures small = shared_angle_features(context, 0.1);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->size(), 4u);
    // Compares the handles, not the contents, so an equal but separately built copy would fail.
    EXPECT_EQ(shared_angle_features(context, -0.05), small);
    EXPECT_EQ(shared_angle_features(context, -0.0), small);

    // The records are those of angle 0.0, not of 0.1.
    AngleItem zero;
    zero.angle = 0.0;
    build_feature_rasters(context, std::span<AngleItem>(&zero, 1), false);
    EXPECT_EQ(*small, zero.features);

    const SharedAngleFeatures other = shared_angle_features(context, 0.125);
    EXPECT_NE(other, small);
    AngleItem turned;
    turned.angle = 0.125;
    build_feature_rasters(context, std::span<AngleItem>(&turned, 1), false);
    EXPECT_EQ(*other, turned.features);
    EXPECT_EQ(shared_angle_features(context, 0.125), other);
}

}  // namespace
}  // namespace kestrine
