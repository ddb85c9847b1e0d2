/*
 * Tests the rules that decide whether detected perforation bands can be reconciled with a square
 * frame box. The first test covers the geometry alone, namely when a band's centre is clear of the
 * box's edges. The next two run the whole decision on drawn scenes, varying bands, film brightness
 * and rows of holes. The last checks column sampling separately.
 */
#include "detect/squares/square_perforations.hpp"

#include "detect/squares/column_span.hpp"
#include "detect/squares/square_scene.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace kestrine {
namespace {

using testing::draw_square_scene;
using testing::SquareScene;

TEST(BandInside, KeepsClearOfTheEdgesByTheTilt) {
    struct Case {
        const char* name;
        PerforationBand band;
        double tan_angle;
        bool expected;
    };
    // The box [100, 600) x [7, 505); at angle 0 a band must lie more than
    // 2 pixels inside it, at 1 degree 2 + 250 x tan(1 degree) = 6.36.
    const double one_degree = std::tan(0.017453292519943295);
    // The limits are strict: centres 9.0 and 503 lie exactly 2 pixels from the edges at 7 and 505,
    // and fail. A tilt of either sign widens the margin, moving the upper limit from 9 to 7 + 6.36
    // = 13.36.
    const Case cases[] = {
        {"centre 9.5, level", {false, 9, 10, 30.0}, 0.0, true},
        {"centre 9.0, level", {false, 8, 10, 30.0}, 0.0, false},
        {"centre 503, level", {false, 500, 506, 30.0}, 0.0, false},
        {"centre 502.5, level", {false, 500, 505, 30.0}, 0.0, true},
        {"centre 9.5, tilted", {false, 9, 10, 30.0}, one_degree, false},
        {"centre 13.5, tilted", {false, 13, 14, 30.0}, -one_degree, true},
        // A vertical band is judged across the columns, its margin by the
        // box's height (249 x tan(1 degree) + 2 = 6.35).
        {"column 102.5, level", {true, 102, 103, 30.0}, 0.0, true},
        {"column 106.5, tilted", {true, 106, 107, 30.0}, one_degree, true},
        {"column 106, tilted", {true, 106, 106, 30.0}, one_degree, false},
        {"beyond the box", {true, 620, 630, 30.0}, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(band_inside(c.band, 100.0, 7.0, 600.0, 505.0, c.tan_angle), c.expected);
    }
}

// The frame of the default scene as the search reports it.
FrameCandidate scene_box() { return test_support::frame_box(100, 7, 600, 505); }

// Lies on the same rows as the `thin` band and is brighter than the gaps' 0.9; nullopt leaves the
// scene as drawn.
std::optional<double> bright_stripe(std::int64_t x, std::int64_t y) {
    if (x >= 150 && x < 550 && y >= 250 && y < 260) return 0.95;
    return std::nullopt;
}

TEST(PerforationBandsAllow, ToleratesOnlyOneThinDarkBandBesideBrightFilm) {
    struct Case {
        const char* name;
        std::vector<PerforationBand> bands;
        SquareScene scene;
        PerforationRows rows;
        bool expected;
    };
    // Both end rows count: 10 rows are 0.33 of a pitch of 30, but 0.357 of the pitch of 28 used
    // below, just past the limit.
    const PerforationBand thin{false, 250, 259, 30.0};
    // Its centre, row 1.5, lies above the box's top at 7. Alone it does no harm, yet beside `thin`
    // it makes the result false.
    const PerforationBand outside{false, 0, 3, 30.0};
    SquareScene dim_gaps;
    dim_gaps.gap_level = 0.4;
    SquareScene stripe;
    stripe.overlay = bright_stripe;
    const PerforationRows none{};
    // At a pitch of 500 / 12 = 41.7 the band is only 0.24 pitch thick, so it is the pitch and not
    // the thickness that rejects it.
    const Case cases[] = {
        {"no band", {}, {}, none, true},
        {"a band outside the box", {outside}, {}, none, true},
        {"one thin dark band", {thin}, {}, none, true},
        {"one thin dark band down the frame", {{true, 345, 354, 30.0}}, {}, none, true},
        {"a second band elsewhere", {thin, outside}, {}, none, false},
        {"a band thicker than 0.35 pitch", {{false, 250, 259, 28.0}}, {}, none, false},
        // Twelve holes across the frame: the film edge's own perforations.
        {"at the film edge's pitch", {{false, 250, 259, 500.0 / 12.0}}, {}, none, false},
        {"at the film edge's pitch, down the frame",
         {{true, 345, 354, 500.0 / 12.0}},
         {},
         none,
         true},
        {"dim film beside the frame", {thin}, dim_gaps, none, false},
        {"a band brighter than the film", {thin}, stripe, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRaster raster = draw_square_scene(c.scene);
        EXPECT_EQ(perforation_bands_allow(raster, c.bands, scene_box(), c.rows), c.expected);
    }
}

// A thick band near the top of the box is film edge, unless rows of holes
// above and below put the frame's top below it.
TEST(PerforationBandsAllow, RowsOfHolesNarrowTheFrame) {
    struct Case {
        const char* name;
        std::vector<PerforationBand> bands;
        PerforationRows rows;
        bool expected;
    };
    // These 16 rows are 0.53 of the pitch, too thick for a band inside the frame. The centre,
    // 22.5, is outside a frame starting at row 40 but inside one starting at row 20.
    const PerforationBand thick{false, 15, 30, 30.0};
    // Both rows of holes must be found before the box is narrowed; a top row alone leaves the
    // thick band inside.
    const Case cases[] = {
        {"frame from row 40", {thick}, {true, 40, true, 40}, true},
        {"frame from row 20", {thick}, {true, 20, true, 40}, false},
        {"no row below", {thick}, {true, 40, false, 0}, false},
        {"another band in the narrowed frame",
         {thick, {false, 100, 101, 30.0}},
         {true, 40, true, 40},
         false},
    };
    const LumaRaster raster = draw_square_scene(SquareScene{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(perforation_bands_allow(raster, c.bands, scene_box(), c.rows), c.expected);
    }
}

TEST(SampleColumnSpan, LeavesOutTheSpansEnds) {
    // Each pixel holds its own row number, so a sample's value tells which row was read.
    const LumaRaster raster = testing::draw_raster(
        8, 100, [](std::int64_t, std::uint64_t y) { return static_cast<double>(y); });
    const RotatedView view(raster, 0.0);
    // Rows 10 + floor(k x 64 / 32) = 12, 14, ..., 72.
    const auto samples = sample_column_span(view, 3, 10, 74);
    // The span's ends, rows 10 and 74, would be k = 0 and k = 32, so neither is among the 31
    // samples.
    for (std::size_t k = 1; k <= 31; ++k) EXPECT_EQ(samples[k - 1], 10.0 + 2.0 * k);
}

}  // namespace
}  // namespace kestrine
