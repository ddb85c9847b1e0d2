#include "detect/io/rotated_view.hpp"

#include "detect/io/raster_fixtures.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::code;
using testing::coded_raster;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct NearestCase {
    double angle;
    std::uint64_t w, h, x, y;
    std::uint64_t px, py;  // the pixel read
};

TEST(RotatedView, NearestReadsTheExpectedPixel) {
    const NearestCase cases[] = {
        // Unrotated (0.0 and -0.0): direct reads clamped to the last column and row.
        {0.0, 5, 4, 0, 0, 0, 0},
        {0.0, 5, 4, 4, 3, 4, 3},
        {0.0, 5, 4, 9, 1, 4, 1},
        {-0.0, 5, 4, 2, 7, 2, 3},
        {0.0, 5, 4, kMax, kMax, 4, 3},
        // Half a turn mirrors both axes; source points off the raster read the
        // nearest border pixel.
        {180.0, 5, 4, 0, 0, 4, 3},
        {180.0, 5, 4, 1, 2, 3, 1},
        {180.0, 5, 4, 7, 10, 0, 0},
        {180.0, 5, 4, kMax, 0, 0, 0},
        // Source points exactly halfway between pixels: (2.5, 3.5) and
        // (2.5, 2.5) round away from zero.
        {90.0, 4, 5, 0, 3, 3, 4},
        {90.0, 4, 5, 1, 3, 3, 3},
    };
    for (const auto& c : cases) {
        const LumaRaster r = coded_raster(c.w, c.h);
        const RotatedView view(r, c.angle);
        EXPECT_EQ(view.sample(c.x, c.y), code(c.px, c.py))
            << "angle " << c.angle << " at (" << c.x << ", " << c.y << ")";
    }
}

TEST(RotatedView, OnlyAnExactZeroAngleIsAxisAligned) {
    const LumaRaster r = coded_raster(3, 3);
    EXPECT_TRUE(RotatedView(r, 0.0).axis_aligned());
    EXPECT_TRUE(RotatedView(r, -0.0).axis_aligned());
    EXPECT_FALSE(RotatedView(r, 5e-10).axis_aligned());
    EXPECT_TRUE(BilinearView(r, 5e-10, 0.0).axis_aligned());
    EXPECT_TRUE(BilinearView(r, -5e-10, 0.0).axis_aligned());
    EXPECT_FALSE(BilinearView(r, 1e-9, 0.0).axis_aligned());
}

// A bilinear function a + b x + c y + d x y is reproduced exactly (up to
// rounding) by bilinear interpolation, which pins the weights of all four
// corners.
double smooth(double x, double y) { return 0.3 + 0.05 * x + 0.02 * y + 0.01 * x * y; }

TEST(BilinearView, InterpolatesBetweenTheFourPixels) {
    const std::uint64_t w = 9, h = 7;
    LumaRaster r;
    r.width = w;
    r.height = h;
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) r.samples.push_back(smooth(double(x), double(y)));
    }
    for (const double angle : {3.0, -17.5, 45.0, 120.0}) {
        const BilinearView view(r, angle, -1.0);
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                const SourcePoint s = rotated_source_point(double(x), double(y), view.cx(),
                                                           view.cy(), view.cos(), view.sin());
                const bool inside = s.x >= 0 && s.y >= 0 && s.x < w - 1.0 && s.y < h - 1.0;
                const double expected = inside ? smooth(s.x, s.y) : -1.0;
                EXPECT_NEAR(view.sample_bilinear(x, y), expected, 1e-12)
                    << "angle " << angle << " at (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(BilinearView, LastColumnAndRowAreOutsideWhenRotated) {
    const LumaRaster r = coded_raster(5, 5);
    // At 1e-9 degrees the source of (4, 2) is exactly (4, 2): on the last
    // column, so outside; the axis-aligned form reads it directly.
    EXPECT_EQ(BilinearView(r, 1e-9, -7.0).sample_bilinear(4, 2), -7.0);
    EXPECT_EQ(BilinearView(r, 5e-10, -7.0).sample_bilinear(4, 4), code(4, 4));
    EXPECT_EQ(BilinearView(r, 180.0, -7.0).sample_bilinear(0, 2), -7.0);
    // A raster one pixel wide has no interior at all.
    const LumaRaster column = coded_raster(1, 6);
    for (std::uint64_t y = 0; y < 6; ++y) {
        EXPECT_EQ(BilinearView(column, 30.0, -7.0).sample_bilinear(0, y), -7.0);
    }
}

TEST(BilinearView, NonFiniteAngleGivesNotANumberWithoutLeavingTheRaster) {
    const LumaRaster r = coded_raster(1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(BilinearView(r, nan, 0.0).sample_bilinear(0, 0)));
}

// A run reads what the point sampler reads at each of its points, to the
// bit: across and along, at angles whose runs leave the raster part way
// (fill), stay inside it, or read it directly.
TEST(BilinearView, RunsReadWhatThePointSamplerReads) {
    const LumaRaster r = coded_raster(23, 17);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double angle : {0.0, 2.5, -7.25, 33.0, 90.0, 181.0, nan}) {
        const BilinearView view(r, angle, -3.0);
        for (const bool down : {false, true}) {
            for (const std::uint64_t fixed : {0u, 6u, 16u}) {
                const std::uint64_t col = down ? fixed : 0;
                const std::uint64_t row = down ? 0 : fixed;
                const std::size_t n = down ? 17 : 23;
                std::vector<double> run(n);
                view.sample_bilinear_run(col, row, down, n, run.data());
                for (std::size_t i = 0; i < n; ++i) {
                    const double point = down ? view.sample_bilinear(col, row + i)
                                              : view.sample_bilinear(col + i, row);
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(run[i]),
                              std::bit_cast<std::uint64_t>(point))
                        << "angle " << angle << " down " << down << " at " << fixed << ", " << i;
                }
            }
        }
    }
}

TEST(BilinearView, AxisAlignedReadOutsideTheRasterIsAnInternalFault) {
    const LumaRaster r = coded_raster(4, 3);
    const BilinearView view(r, 0.0, 0.0);
    try {
        view.sample_bilinear(0, 3);
        FAIL() << "no fault";
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "index out of bounds: the len is 12 but the index is 12");
        EXPECT_NE(f.file().find("src/detect/io/"), std::string::npos) << f.file();
        EXPECT_EQ(f.line(), 10u);
    }
}

TEST(RotatedView, InconsistentRasterRecordIsAnInternalFault) {
    LumaRaster r = coded_raster(4, 3);
    r.samples.pop_back();
    EXPECT_THROW(RotatedView(r, 0.0), InternalFault);
    EXPECT_THROW(BilinearView(r, 10.0, 0.0), InternalFault);
    LumaRaster empty;
    EXPECT_THROW(RotatedView(empty, 0.0), InternalFault);
}

}  // namespace
}  // namespace kestrine
