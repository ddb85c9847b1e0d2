#include "detect/scoring/rotate_raster.hpp"

#include "detect/io/rotated_view.hpp"
#include "test_support/lane_paths.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrine {
namespace {

LumaRaster noise_raster(std::uint64_t w, std::uint64_t h, std::uint64_t seed) {
    LumaRaster r;
    r.width = w;
    r.height = h;
    r.samples.resize(w * h);
    std::uint64_t state = seed * 0x9e3779b97f4a7c15u + 1;
    for (double& v : r.samples) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(state >> 11) * 0x1.0p-53;
    }
    return r;
}

// Every test runs on the four-lane loops and on their fallbacks.
class RotateRaster : public test_support::OnLanePath {};
KESTRINE_ON_BOTH_LANE_PATHS(RotateRaster);

// Counts the pixels whose bits differ from the bilinear view's sample.
std::uint64_t mismatches(const LumaRaster& source, double angle, double fill) {
    const LumaRaster out = rotate_raster(source, angle, fill);
    EXPECT_EQ(out.width, source.width);
    EXPECT_EQ(out.height, source.height);
    const BilinearView view(source, angle, fill);
    std::uint64_t bad = 0;
    for (std::uint64_t y = 0; y < source.height; ++y) {
        for (std::uint64_t x = 0; x < source.width; ++x) {
            const double want = view.sample_bilinear(x, y);
            const double got = out.samples[x + source.width * y];
            if (std::bit_cast<std::uint64_t>(want) != std::bit_cast<std::uint64_t>(got)) ++bad;
        }
    }
    return bad;
}

TEST_P(RotateRaster, EveryPixelIsTheBilinearViewSample) {
    // Small turns take the run path (cos < 1 - 2^-47 max(W, H), |sin| <=
    // 0.125); 7.2 degrees and beyond, negative cosines and the near-zero
    // turns take the plain path. At -3.369... and -6.762... degrees the
    // 37 x 23 raster has a row whose estimated run is one column too long.
    const double angles[] = {2e-9,  3e-4,  -3e-4, 0.37,  -0.37, 1.5,  -2.9,
                             4.75,  -4.75, 7.18,  -7.18, 7.2,   30.0, -45.0,
                             89.9,  90.0,  91.0,  135.0, 180.0, -170.0, 359.0,
                             -3.3690671506212841, -6.762256695246216};
    const struct {
        std::uint64_t w, h;
    } sizes[] = {{37, 23}, {23, 37}, {2, 2}, {2, 7}, {9, 2}, {64, 48}};
    for (const auto& s : sizes) {
        const LumaRaster source = noise_raster(s.w, s.h, s.w * 131 + s.h);
        for (double angle : angles) {
            EXPECT_EQ(mismatches(source, angle, 0.25), 0u)
                << s.w << "x" << s.h << " at " << angle;
        }
    }
}

TEST_P(RotateRaster, FullSizeRasterAtSweepAngles) {
    // The working raster's full size, where runs along a row are long and
    // 1 - cos is smallest relative to the coordinates.
    const LumaRaster source = noise_raster(1200, 800, 7);
    for (double angle : {2.6e-4, 0.05, -0.8, 3.3, -6.9}) {
        EXPECT_EQ(mismatches(source, angle, 0.5), 0u) << angle;
    }
}

// The angle nearest `near` (in degrees) whose sine, as the rotation
// computes it, is exactly `target`, or whose sine first exceeds it when
// `beyond`; NaN if none lies within a few thousand doubles.
double angle_with_sine(double target, double near, bool beyond) {
    double up = near;
    double down = near;
    for (int step = 0; step < 4000; ++step) {
        for (double a : {up, down}) {
            const double s = std::sin(a * 0.017453292519943295);
            if (beyond ? s > target && std::sin(std::nextafter(a, 0.0) * 0.017453292519943295) <= target
                       : s == target) {
                return a;
            }
        }
        up = std::nextafter(up, 1e9);
        down = std::nextafter(down, -1e9);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

TEST_P(RotateRaster, RunBoundariesOnExactCrossingsAndPathLimits) {
    // The small-turn path cuts each row where floor(Y) or floor(X) - i
    // changes. With a sine of exactly 1/32 the odd raster's centre row has
    // Y exactly integral every 32 columns, so a cut falls on a column whose
    // test is an equality. A sine of exactly 1/8 is the path's last turn,
    // the next double angle beyond it the plain path's first; at those turns
    // X - i loses a whole unit every 128 columns, so the wide raster's rows
    // are cut by X as well. 2.7e-4 and 2.8e-4 degrees lie either side of the
    // cosine limit of a 1601-wide raster, where runs span whole rows.
    const double deg = 57.29577951308232;
    const double sine_32 = angle_with_sine(0.03125, std::asin(0.03125) * deg, false);
    const double sine_8 = angle_with_sine(0.125, std::asin(0.125) * deg, false);
    const double past_8 = angle_with_sine(0.125, std::asin(0.125) * deg, true);
    ASSERT_FALSE(std::isnan(sine_32));
    ASSERT_FALSE(std::isnan(sine_8));
    ASSERT_FALSE(std::isnan(past_8));
    const struct {
        std::uint64_t w, h;
        double angle;
    } cases[] = {{129, 65, sine_32},  {129, 65, -sine_32}, {301, 41, sine_8},  {301, 41, -sine_8},
                 {301, 41, past_8},   {301, 41, -past_8},  {1601, 9, 2.7e-4}, {1601, 9, -2.7e-4},
                 {1601, 9, 2.8e-4},   {1601, 9, -2.8e-4},  {1601, 9, 2.5},    {3, 3, 2.5},
                 {3, 3, -sine_8},     {5, 2, 1.25},        {2, 5, -1.25},     {9, 301, -2.75}};
    for (const auto& c : cases) {
        const LumaRaster source = noise_raster(c.w, c.h, c.w + 7 * c.h);
        EXPECT_EQ(mismatches(source, c.angle, 0.25), 0u)
            << c.w << "x" << c.h << " at " << std::to_string(c.angle);
    }
}

TEST_P(RotateRaster, BelowOneNanodegreeIsAnExactCopy) {
    const LumaRaster source = noise_raster(17, 11, 3);
    for (double angle : {0.0, -0.0, 5e-10, -9.9e-10}) {
        const LumaRaster out = rotate_raster(source, angle, 0.5);
        EXPECT_EQ(out.width, source.width);
        EXPECT_EQ(out.height, source.height);
        EXPECT_EQ(out.samples, source.samples) << angle;
    }
    // Just above the limit the copy is resampled: the last column and row
    // map onto the raster's far edges, where bilinear reads give the fill.
    const LumaRaster turned = rotate_raster(source, 2e-9, 0.5);
    EXPECT_EQ(turned.samples[16 + 17 * 10], 0.5);
    EXPECT_NE(turned.samples, source.samples);
}

TEST_P(RotateRaster, AllFillForNonFiniteAnglesAndOnePixelSides) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::uint64_t w, h;
        double angle;
    } cases[] = {{9, 7, std::numeric_limits<double>::quiet_NaN()},
                 {9, 7, inf},
                 {9, 7, -inf},
                 {1, 7, 3.0},
                 {9, 1, -3.0},
                 {1, 1, 45.0}};
    for (const auto& c : cases) {
        const LumaRaster out = rotate_raster(noise_raster(c.w, c.h, 5), c.angle, 0.75);
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        EXPECT_EQ(out.samples, SampleVector(c.w * c.h, 0.75)) << c.w << "x" << c.h
                                                                      << " at " << c.angle;
    }
}

TEST_P(RotateRaster, FortyFiveDegreesOnAnOddSquare) {
    const LumaRaster source = noise_raster(9, 9, 11);
    const LumaRaster out = rotate_raster(source, 45.0, -1.0);
    for (std::uint64_t corner : {0u, 8u, 72u, 80u}) EXPECT_EQ(out.samples[corner], -1.0);
    // The centre maps onto itself.
    EXPECT_EQ(out.samples[40], source.samples[40]);
}

TEST_P(RotateRaster, IntoAReusedBufferWritesEverySample) {
    // Whatever the buffer held before (a stale raster of the same size, a
    // larger or smaller one, nothing), the result has the bits of a fresh
    // rotation: stale samples must not show through the fill or the copy.
    const LumaRaster source = noise_raster(37, 23, 9);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::uint64_t stale_w, stale_h;
    } buffers[] = {{37, 23}, {50, 40}, {5, 3}, {0, 0}};
    for (const auto& b : buffers) {
        for (double angle : {0.0, 5e-10, 1.5, -4.75, 30.0, nan}) {
            LumaRaster out = noise_raster(b.stale_w, b.stale_h, 77);
            rotate_raster_into(source, angle, 0.25, out);
            const LumaRaster fresh = rotate_raster(source, angle, 0.25);
            EXPECT_EQ(out.width, fresh.width);
            EXPECT_EQ(out.height, fresh.height);
            ASSERT_EQ(out.samples.size(), fresh.samples.size());
            for (std::size_t i = 0; i < fresh.samples.size(); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out.samples[i]),
                          std::bit_cast<std::uint64_t>(fresh.samples[i]))
                    << "sample " << i << " at " << angle << " over " << b.stale_w << "x" << b.stale_h;
            }
        }
    }
}

TEST_P(RotateRaster, BandsOfRowsHoldTheWholeCopysBits) {
    // Uneven bands, whichever order the rows are made in within one, hold
    // the rows of the whole copy: fill, copy and both run-path directions.
    const LumaRaster source = noise_raster(37, 23, 5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double angle : {0.0, 5e-10, 1.5, -4.75, 30.0, nan}) {
        const LumaRaster whole = rotate_raster(source, angle, 0.25);
        const RasterRotation rotation(source, angle, 0.25);
        std::vector<double> banded(whole.samples.size(), -1.0);
        std::uint64_t j = 0;
        for (const std::uint64_t count : {1u, 3u, 8u, 0u, 11u}) {
            rotation.rows_into(j, j + count, banded.data() + 37 * j);
            j += count;
        }
        ASSERT_EQ(j, 23u);
        for (std::size_t i = 0; i < banded.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(banded[i]), std::bit_cast<std::uint64_t>(whole.samples[i]))
                << "sample " << i << " at " << angle;
        }
    }
}

}  // namespace
}  // namespace kestrine
