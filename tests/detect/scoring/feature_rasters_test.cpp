#include "detect/scoring/feature_rasters.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/scoring/profile_fixtures.hpp"
#include "detect/scoring/rotate_raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::expect_same_profiles;

DetectContext context_for(const LumaRaster& r, bool parallel) {
    return new_detect_context(std::nullopt, {}, r, border_median(r), parallel);
}

std::vector<AngleItem> items_at(const std::vector<double>& angles) {
    std::vector<AngleItem> items;
    for (double a : angles) items.push_back({a, {}});
    return items;
}

// A 10 x 10 raster, 0.2 in columns 0 .. 4 and 0.8 in columns 5 .. 9. Its
// percentiles are 0.2, 0.8, 0.8, so the normalised raster and the mask are
// both 0 left and 1 right; the gradient raster is 1 in column 4 (a step of
// 0.6 / 0.35 clamped) and 0 elsewhere.
LumaRaster two_tone() {
    LumaRaster r{SampleVector(100), 10, 10};
    for (std::uint64_t i = 0; i < 100; ++i) r.samples[i] = i % 10 < 5 ? 0.2 : 0.8;
    return r;
}

LumaRaster pattern(double left, double right, std::uint64_t first_right) {
    LumaRaster r{SampleVector(100), 10, 10};
    for (std::uint64_t i = 0; i < 100; ++i) r.samples[i] = i % 10 < first_right ? left : right;
    return r;
}

TEST(BuildFeatureRasters, FourRecordsPerAngleFromTheDerivedRasters) {
    const LumaRaster v = two_tone();
    const DetectContext context = context_for(v, false);
    std::vector<AngleItem> items = items_at({0.0, 1.5});
    build_feature_rasters(context, items, false);

    const LumaRaster steps = pattern(0.0, 1.0, 5);
    LumaRaster bar{SampleVector(100, 0.0), 10, 10};
    for (std::uint64_t y = 0; y < 10; ++y) bar.samples[4 + 10 * y] = 1.0;

    ASSERT_TRUE(context.raster_percentiles.get() != nullptr);
    EXPECT_EQ(context.raster_percentiles.get()->p5, 0.2);
    EXPECT_EQ(context.raster_percentiles.get()->p55, 0.8);
    EXPECT_EQ(context.raster_percentiles.get()->p95, 0.8);

    // Angle 0.0 profiles the unrotated rasters, in the order base,
    // normalised, gradient, mask.
    ASSERT_EQ(items[0].features.size(), 4u);
    expect_same_profiles(items[0].features[0], gradient_profiles(v, std::nullopt));
    expect_same_profiles(items[0].features[1], gradient_profiles(steps, std::nullopt));
    expect_same_profiles(items[0].features[2], gradient_profiles(bar, std::nullopt));
    expect_same_profiles(items[0].features[3], gradient_profiles(steps, std::nullopt));

    // Angle 1.5 rotates the working raster with the context's fill (0.8)
    // and each derived raster with its own border median (1 for the steps,
    // 0 for the bar).
    ASSERT_EQ(items[1].features.size(), 4u);
    const auto turned = [](const LumaRaster& r, double fill) {
        return gradient_profiles(rotate_raster(r, 1.5, fill), std::nullopt);
    };
    expect_same_profiles(items[1].features[0], turned(v, 0.8));
    expect_same_profiles(items[1].features[1], turned(steps, 1.0));
    expect_same_profiles(items[1].features[2], turned(bar, 0.0));
    expect_same_profiles(items[1].features[3], turned(steps, 1.0));

    // A second build appends four more and reuses the percentiles.
    build_feature_rasters(context, std::span(items).first(1), false);
    ASSERT_EQ(items[0].features.size(), 8u);
    expect_same_profiles(items[0].features[5], items[0].features[1]);
}

TEST(BuildFeatureRasters, DerivedRastersClampAtBothEndsAndAtTheBorder) {
    // 20 x 10: column 0 is 0, columns 1 .. 9 are 0.25, columns 10 .. 18 are
    // 0.75 and column 19 is 1. The outer columns are 5 % each, so the
    // percentiles are 0.25, 0.75, 0.75: the normalised raster clamps both
    // outer columns into a plain 0 / 1 step at column 10, like the mask.
    LumaRaster v{SampleVector(200), 20, 10};
    for (std::uint64_t i = 0; i < 200; ++i) {
        const std::uint64_t x = i % 20;
        v.samples[i] = x == 0 ? 0.0 : x == 19 ? 1.0 : x < 10 ? 0.25 : 0.75;
    }
    const DetectContext context = context_for(v, false);
    std::vector<AngleItem> items = items_at({0.0});
    build_feature_rasters(context, items, false);

    LumaRaster steps{SampleVector(200), 20, 10};
    // The gradient looks right and down only; the last column compares with
    // itself instead of wrapping into the next row.
    LumaRaster gradient{SampleVector(200, 0.0), 20, 10};
    for (std::uint64_t i = 0; i < 200; ++i) {
        const std::uint64_t x = i % 20;
        steps.samples[i] = x < 10 ? 0.0 : 1.0;
        if (x == 0 || x == 18) gradient.samples[i] = 0.25 / 0.35;
        if (x == 9) gradient.samples[i] = 1.0;
    }
    ASSERT_EQ(items[0].features.size(), 4u);
    expect_same_profiles(items[0].features[1], gradient_profiles(steps, std::nullopt));
    expect_same_profiles(items[0].features[2], gradient_profiles(gradient, std::nullopt));
    expect_same_profiles(items[0].features[3], gradient_profiles(steps, std::nullopt));
}

TEST(BuildFeatureRasters, PoolAndPlainLoopGiveTheSameRecords) {
    const LumaRaster v = testing::noise_raster(160, 120, 3);
    const std::vector<double> angles = {0.0, -0.0, 0.3, 1.5, -2.25, 7.0, 45.0};

    std::vector<AngleItem> plain = items_at(angles);
    build_feature_rasters(context_for(v, false), plain, false);
    std::vector<AngleItem> pooled = items_at(angles);
    build_feature_rasters(context_for(v, true), pooled, true);

    for (std::size_t i = 0; i < angles.size(); ++i) {
        ASSERT_EQ(plain[i].features.size(), 4u);
        ASSERT_EQ(pooled[i].features.size(), 4u);
        // One angle at a time, as the per-angle cache builds them.
        std::vector<AngleItem> single = items_at({angles[i]});
        build_feature_rasters(context_for(v, false), single, false);
        for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(::testing::Message() << "angle " << angles[i] << ", record " << k);
            expect_same_profiles(pooled[i].features[k], plain[i].features[k]);
            expect_same_profiles(single[0].features[k], plain[i].features[k]);
        }
    }
}

TEST(BuildFeatureRasters, DerivedRastersFollowTheirPerSampleFormulas) {
    // Noise over odd widths (so that samples are left over after the loops'
    // pairs) with stretches of equal samples and values beyond both outer
    // percentiles: every derived sample must be its plain formula's, which
    // the records of angle 0 show through their bit-exact profiles.
    for (const std::uint64_t w : {37u, 38u, 3u}) {
        LumaRaster v = testing::noise_raster(w, 23, w);
        for (std::uint64_t i = 0; i < v.samples.size(); i += 5) v.samples[i] = v.samples[i / 2];
        for (std::uint64_t i = 1; i < v.samples.size(); i += 11) v.samples[i] = i % 2 ? 0.0 : 1.0;
        const DetectContext context = context_for(v, false);
        std::vector<AngleItem> items = items_at({0.0});
        build_feature_rasters(context, items, false);
        const RasterPercentiles pct = *context.raster_percentiles.get();

        const auto unit = [](double x) { return std::fmin(std::fmax(x, 0.0), 1.0); };
        LumaRaster normalised = v, gradient = v, mask = v;
        const std::uint64_t h = v.height;
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                const double here = v.samples[x + w * y];
                const double below = v.samples[x + w * std::min(y + 1, h - 1)];
                const double right = v.samples[std::min(x + 1, w - 1) + w * y];
                normalised.samples[x + w * y] =
                    unit((here - pct.p5) / std::fmax(pct.p95 - pct.p5, 0.001));
                gradient.samples[x + w * y] =
                    unit((std::fabs(below - here) + std::fabs(right - here)) / 0.35);
                mask.samples[x + w * y] = here >= pct.p55 ? 1.0 : 0.0;
            }
        }
        SCOPED_TRACE(::testing::Message() << "width " << w);
        ASSERT_EQ(items[0].features.size(), 4u);
        expect_same_profiles(items[0].features[1], gradient_profiles(normalised, std::nullopt));
        expect_same_profiles(items[0].features[2], gradient_profiles(gradient, std::nullopt));
        expect_same_profiles(items[0].features[3], gradient_profiles(mask, std::nullopt));
    }
}

TEST(AngleFeatures, BandedRotationGivesTheProfilesOfTheWholeCopy) {
    // Heights around the band (16 rows after the first) and its blocks of 8,
    // turns on both run-path directions, a wide one, one too small to move
    // and a non-finite one: the profiles must be those of the whole rotated
    // copy, bit for bit.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [w, h] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {37, 1}, {37, 2}, {40, 17}, {41, 18}, {33, 34}, {64, 49}, {90, 70}}) {
        const LumaRaster v = testing::noise_raster(w, h, w + 7 * h);
        for (const double angle : {5e-10, 1.5, -4.75, 30.0, -0.0, nan}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h << " at " << angle);
            AngleItem item{angle, {}};
            angle_features(v, 0.25, item);
            ASSERT_EQ(item.features.size(), 1u);
            expect_same_profiles(item.features[0], gradient_profiles(rotate_raster(v, angle, 0.25), std::nullopt));
        }
    }
}

}  // namespace
}  // namespace kestrine
