#include "detect/close/post_fit_gates.hpp"

#include "close_scenes.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::picture;
using testing::strip_raster;
using testing::StripScene;

FrameCandidate box(std::uint64_t left, std::uint64_t top, std::uint64_t right, std::uint64_t bottom,
                   double angle = 0.0) {
    return test_support::frame_box(left, top, right, bottom, angle);
}

// The strip scene's frame: 682 x 455 px, 36 mm wide at its 90 px pitch.
const FrameCandidate kStripFrame = box(109, 72, 791, 527);

void paint(LumaRaster& r, std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1,
           double v) {
    test_support::paint_rect(r, x0, y0, x1, y1, v);
}

TEST(PostFitGates, BandsOutsideTheBoxLeaveItAlone) {
    const LumaRaster raster = strip_raster(StripScene{});
    const PerforationBand holes{false, 60, 65, 90.0};       // centre 62.5, above the frame
    const PerforationBand low_inside{false, 74, 79, 90.0};  // centre 76.5, 4.5 inside
    EXPECT_TRUE(passes_post_fit_gates(raster, {}, kStripFrame));
    EXPECT_TRUE(passes_post_fit_gates(raster, std::vector{holes}, kStripFrame));
    // Inside a box covering 76 % of the width: dropped.
    EXPECT_FALSE(passes_post_fit_gates(raster, std::vector{low_inside}, kStripFrame));
    // At 0.5 degrees the margin grows by half the box's width (not height)
    // times tan(0.5 deg), to 4.98 pixels: the same band no longer counts as
    // inside.
    EXPECT_TRUE(
        passes_post_fit_gates(raster, std::vector{low_inside}, box(109, 72, 791, 527, -0.5)));
}

TEST(PostFitGates, ALoneThinColumnOfHolesNeedsLitRowsInBothHalves) {
    // A vertical band 6 columns wide with a pitch of 40 in the middle of the
    // frame; the strip's border holes give a pitch of 90 over the frame's
    // height. The band's columns are painted over chosen rows.
    struct Case {
        std::string name;
        double value;
        std::uint64_t rows_top_half;
        std::uint64_t rows_bottom_half;
        bool passes;
    };
    const Case cases[] = {
        {"picture only", 0.0, 0, 0, true},
        {"bright column all along", 1.0, 227, 228, false},
        {"lit rows in both halves", 0.92, 20, 20, false},
        {"lit rows in the top half only", 0.92, 20, 0, true},
        {"fewer than a quarter pitch in one half", 0.92, 20, 9, true},
    };
    for (const Case& c : cases) {
        LumaRaster raster = strip_raster(StripScene{});
        paint(raster, 400, 406, 72, 72 + c.rows_top_half, c.value);
        paint(raster, 400, 406, 299, 299 + c.rows_bottom_half, c.value);
        const PerforationBand column{true, 400, 405, 40.0};
        EXPECT_EQ(passes_post_fit_gates(raster, std::vector{column}, kStripFrame), c.passes)
            << c.name;
    }
}

// An 800 x 500 scan with margins at `left_margin` and `right_margin` beside
// the frame [40, 760) x [25, 475) (90 % both ways), a picture inside, and
// perforation holes of brightness `holes` in rows 100..110 when above 0.
LumaRaster margin_scene(double left_margin, double right_margin, double holes) {
    LumaRaster r{SampleVector(800 * 500), 800, 500};
    for (std::uint64_t y = 0; y < 500; ++y) {
        for (std::uint64_t x = 0; x < 800; ++x) {
            double v = x < 400 ? left_margin : right_margin;
            if (x >= 40 && x < 760 && y >= 25 && y < 475) {
                v = picture(double(x), double(y));
                if (holes > 0.0 && y >= 100 && y <= 110 && x % 20 < 10) v = holes;
            }
            r.samples[x + 800 * y] = v;
        }
    }
    return r;
}

TEST(PostFitGates, ANearFullFrameKeepsBandsNoBrighterThanItsMargins) {
    const PerforationBand band{false, 100, 110, 20.0};
    struct Case {
        std::string name;
        LumaRaster raster;
        FrameCandidate frame;
        std::vector<PerforationBand> bands;
        bool passes;
    };
    std::vector<Case> cases = {
        {"picture in the band", margin_scene(0.7, 0.7, 0.0), box(40, 25, 760, 475), {band}, true},
        {"holes brighter than the margins",
         margin_scene(0.7, 0.7, 0.95),
         box(40, 25, 760, 475),
         {band},
         false},
        {"holes as bright as the margins",
         margin_scene(0.7, 0.7, 0.7),
         box(40, 25, 760, 475),
         {band},
         true},
        {"margins differ by 0.1",
         margin_scene(0.7, 0.6, 0.0),
         box(40, 25, 760, 475),
         {band},
         false},
        {"dark margins", margin_scene(0.3, 0.3, 0.0), box(40, 25, 760, 475), {band}, false},
        {"box 85 % wide", margin_scene(0.7, 0.7, 0.0), box(60, 25, 740, 475), {band}, false},
        {"bands of both orientations",
         margin_scene(0.7, 0.7, 0.0),
         box(40, 25, 760, 475),
         {band, PerforationBand{true, 300, 310, 20.0}},
         false},
        {"a second band far from the first",
         margin_scene(0.7, 0.7, 0.0),
         box(40, 25, 760, 475),
         {band, PerforationBand{false, 330, 340, 20.0}},
         false},
        {"pitch too coarse for the height",
         margin_scene(0.7, 0.7, 0.0),
         box(40, 25, 760, 475),
         {PerforationBand{false, 100, 110, 38.0}},
         false},
        // The right margin column would lie past the raster: the last column
        // stands in.
        {"box at the right border",
         margin_scene(0.7, 0.7, 0.0),
         box(40, 25, 800, 475),
         {band},
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passes_post_fit_gates(c.raster, c.bands, c.frame), c.passes) << c.name;
    }
}

TEST(PostFitGates, RowMaxProfileSpansInclusiveColumnsAndHalfOpenRows) {
    LumaRaster r{SampleVector(4 * 3, 0.0), 4, 3};
    r.samples = {0.1, 0.5, 0.2, 0.9,  //
                 0.3, 0.2, 0.4, 0.1,  //
                 0.6, 0.0, 0.0, 0.0};
    EXPECT_EQ(row_max_profile(r, 1, 2, 0, 2), (std::vector<double>{0.5, 0.4}));
    EXPECT_EQ(row_max_profile(r, 2, 1, 0, 3), (std::vector<double>{0.0, 0.0, 0.0}));
}

}  // namespace
}  // namespace kestrine
