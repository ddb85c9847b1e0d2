#include "detect/close/dark_surround.hpp"

#include "acceptance_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::accepted_box;
using testing::flat_raster;
using testing::paint;

// The 32 columns the test reads in a raster 200 wide: 20, 25, ..., 175.
std::uint64_t sample_column(std::uint64_t k) { return (4 * 200 + k * 200) / 40; }

struct Scene {
    double level = 0.8;      // everything but the dark bands
    int dark_above_top = 0;  // sample columns dark just outside the top edge
    int dark_below_bottom = 0;
    double darker_by = 0.1;
    double inside_offset = 0.0;  // the lines just inside, relative to the level
};

// A raster 200 x 100 with the box (10, 8, 190, 92): the test reads the rows
// 11 and 4 at the top, 88 and 95 at the bottom.
LumaRaster scene_raster(const Scene& s) {
    LumaRaster r = flat_raster(200, 100, s.level);
    // Columns 1 and 198 carry the border level; leave them alone.
    paint(r, 2, 11, 198, 12, s.level + s.inside_offset);
    paint(r, 2, 88, 198, 89, s.level + s.inside_offset);
    for (int k = 0; k < s.dark_above_top; ++k) {
        const std::uint64_t x = sample_column(std::uint64_t(k));
        paint(r, x, 0, x + 1, 8, s.level - s.darker_by);
    }
    for (int k = 0; k < s.dark_below_bottom; ++k) {
        const std::uint64_t x = sample_column(std::uint64_t(k));
        paint(r, x, 92, x + 1, 100, s.level - s.darker_by);
    }
    return r;
}

TEST(DarkSurround, ADarkBandOutsideTopOrBottomUnderABrightBorder) {
    struct Case {
        std::string name;
        Scene scene;
        FrameCandidate box;
        bool expected;
    };
    const FrameCandidate box = accepted_box(10, 8, 190, 92);
    const std::vector<Case> cases = {
        {"dark on 20 columns above the top", {.dark_above_top = 20}, box, true},
        {"dark on 19 columns above the top", {.dark_above_top = 19}, box, false},
        {"then 20 below the bottom",
         {.dark_above_top = 19, .dark_below_bottom = 20},
         box,
         true},
        {"dark below the bottom only", {.dark_below_bottom = 32}, box, true},
        {"border median 0.39", {.level = 0.39, .dark_above_top = 32}, box, false},
        {"border median 0.4", {.level = 0.4, .dark_above_top = 32}, box, true},
        {"outside only 0.08 darker", {.dark_above_top = 32, .darker_by = 0.08}, box, false},
        {"inside off the border level",
         {.dark_above_top = 32, .inside_offset = 0.05},
         box,
         false},
        {"box 79.5 % of the width", {.dark_above_top = 32}, accepted_box(10, 8, 169, 92), false},
        {"box 83 % of the height", {.dark_above_top = 32}, accepted_box(10, 8, 190, 91), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reject_dark_surround(scene_raster(c.scene), c.box), c.expected) << c.name;
    }
}

TEST(DarkSurround, ReadsTheEdgeLinesAtTheBoxAngle) {
    // A band dark above a line tilted by 5 degrees: every raster pixel whose
    // row in the view turned by 5 degrees lies above 7.5 is dark.
    const double angle = 5.0;
    const double c = std::cos(angle * 0.017453292519943295);
    const double s = std::sin(angle * 0.017453292519943295);
    LumaRaster r = flat_raster(200, 100, 0.8);
    for (std::uint64_t y = 0; y < 100; ++y) {
        for (std::uint64_t x = 0; x < 200; ++x) {
            const double view_row = (double(x) - 99.5) * s + (double(y) - 49.5) * c + 49.5;
            if (view_row < 7.5) r.samples[x + 200 * y] = 0.7;
        }
    }
    EXPECT_TRUE(reject_dark_surround(r, accepted_box(10, 8, 190, 92, angle)));
    EXPECT_FALSE(reject_dark_surround(r, accepted_box(10, 8, 190, 92, 0.0)));
}

}  // namespace
}  // namespace kestrine
