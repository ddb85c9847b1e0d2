#include "detect/scoring/mask_ring.hpp"

#include "detect/scoring/box_fixtures.hpp"
#include "detect/scoring/profile_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

using testing::fill_box;
using testing::flat_raster;
using testing::half_turn;
using testing::noise_raster;

// The box of every case: 80 x 80 in a 120 x 100 raster. Along each edge the
// test reads 30 positions, 10 + 2 j pixels from the start of the edge; the
// band lines lie 3, 8 and 16 pixels inside it.
constexpr std::uint64_t kLeft = 20, kTop = 10, kRight = 100, kBottom = 90;

MaskRing ring(const LumaRaster& r, bool dark = false, double level = 0.0, double angle = 0.0) {
    return mask_ring_test(r, kLeft, kTop, kRight, kBottom, dark, angle, level);
}

// Fills the six lines just inside one edge (0 left, 1 right, 2 top,
// 3 bottom) with `value`, over the whole raster.
void line_band(LumaRaster& r, int edge, double value) {
    switch (edge) {
        case 0: fill_box(r, kLeft, 0, kLeft + 6, r.height, value); break;
        case 1: fill_box(r, kRight - 6, 0, kRight, r.height, value); break;
        case 2: fill_box(r, 0, kTop, r.width, kTop + 6, value); break;
        default: fill_box(r, 0, kBottom - 6, r.width, kBottom, value); break;
    }
}

TEST(MaskRingTest, FlatBandBrighterThanTheInsideOnTheFirstEdgeThatShowsIt) {
    struct Case {
        std::vector<std::pair<int, double>> bands;  // edge, band value over 0.5
        double value;                               // found with this value
    };
    const Case cases[] = {
        {{{0, 0.6}}, 0.1},
        {{{1, 0.7}}, 0.2},
        {{{2, 0.65}}, 0.15},
        {{{3, 0.75}}, 0.25},
        {{{0, 0.6}, {1, 0.7}}, 0.1},
        {{{1, 0.7}, {2, 0.65}}, 0.2},
        {{{2, 0.65}, {3, 0.75}}, 0.15},
        {{{0, 0.535}}, 0.035},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(120, 100, 0.5);
        for (const auto& [edge, value] : c.bands) line_band(r, edge, value);
        const MaskRing m = ring(r);
        EXPECT_TRUE(m.found) << c.value;
        EXPECT_NEAR(m.value, c.value, 1e-12);
    }

    LumaRaster faint = flat_raster(120, 100, 0.5);
    line_band(faint, 0, 0.525);
    EXPECT_FALSE(ring(faint).found);
    EXPECT_FALSE(ring(flat_raster(120, 100, 0.5)).found);
}

TEST(MaskRingTest, TexturedBandsAreNoRing) {
    EXPECT_FALSE(ring(noise_raster(120, 100)).found);
}

TEST(MaskRingTest, BandIsFlatUpToAVarianceOfTwoPointTwoFiveTenThousandths) {
    // The left band alternates by a around 0.6 between neighbouring sampled
    // rows (pairs of rows), otherwise it is the ring of the first case.
    struct Case {
        double a;
        bool found;
    };
    const Case cases[] = {{0.0149, true}, {0.0151, false}};
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(120, 100, 0.5);
        for (std::uint64_t y = 0; y < 100; ++y) {
            fill_box(r, kLeft, y, kLeft + 6, y + 1, (y / 2) % 2 ? 0.6 + c.a : 0.6 - c.a);
        }
        EXPECT_EQ(ring(r).found, c.found) << c.a;
    }
}

TEST(MaskRingTest, OnlyThePositionsAwayFromTheCornersCount) {
    struct Case {
        std::uint64_t row;  // a row of the left band at 0.95
        bool found;
    };
    // Sampled rows: 20, 22, ..., 78.
    const Case cases[] = {
        {10, true}, {19, true}, {20, false}, {21, true}, {78, false}, {79, true}, {89, true},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(120, 100, 0.5);
        line_band(r, 0, 0.6);
        fill_box(r, kLeft, c.row, kLeft + 6, c.row + 1, 0.95);
        EXPECT_EQ(ring(r).found, c.found) << c.row;
    }
}

TEST(MaskRingTest, DarkOptionIgnoresBandsDarkerThanTheFilmBase) {
    struct Case {
        bool dark;
        double level;
        bool found;
    };
    // A band at 0.3 over an inside at 0.2: brighter by 0.1, but darker than
    // a film base at 0.5 (less 0.06).
    const Case cases[] = {
        {false, 0.5, true},
        {true, 0.5, false},
        {true, 0.35, true},
        {true, 0.37, false},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(120, 100, 0.2);
        line_band(r, 0, 0.3);
        const MaskRing m = ring(r, c.dark, c.level);
        EXPECT_EQ(m.found, c.found) << c.dark << " " << c.level;
        if (c.found) {
            EXPECT_NEAR(m.value, 0.1, 1e-12);
        }
    }
}

TEST(MaskRingTest, VeryDarkFlatBandInFrontOfABrighterInside) {
    struct Case {
        double band;
        bool dark;
        bool found;
    };
    const Case cases[] = {
        {0.05, false, true}, {0.05, true, true}, {0.079, false, true}, {0.081, false, false},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(120, 100, 0.3);
        line_band(r, 0, c.band);
        const MaskRing m = ring(r, c.dark, 0.5);
        EXPECT_EQ(m.found, c.found) << c.band << " " << c.dark;
        if (c.found) {
            EXPECT_EQ(m.value, -0.08);
        }
    }
}

TEST(MaskRingTest, ReadsTheRasterTurnedByTheAngle) {
    // The box is centred, so turning swaps its left and right bands.
    LumaRaster r = flat_raster(120, 100, 0.5);
    line_band(r, 0, 0.6);
    line_band(r, 1, 0.7);
    const LumaRaster turned = half_turn(r);
    EXPECT_NEAR(ring(turned, false, 0.0, 180.0).value, 0.1, 1e-12);
    EXPECT_NEAR(ring(turned, false, 0.0, 0.0).value, 0.2, 1e-12);
}

}  // namespace
}  // namespace kestrine
