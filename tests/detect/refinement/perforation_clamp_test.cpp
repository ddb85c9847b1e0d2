#include "detect/refinement/perforation_clamp.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrine {

namespace {

// A 300 x 320 film strip with a 240-pixel square box 40 rows from the top and
// the bottom; twelve holes of 8 px at a pitch of 20 on the side rows 33 to 38
// give a clearance of 42 rows from each border.
LumaRaster film(bool top_holes, bool bottom_holes) {
    LumaRaster r;
    r.width = 300;
    r.height = 320;
    r.samples.assign(r.width * r.height, 0.3);
    for (std::uint64_t side_row = 33; side_row <= 38; ++side_row) {
        for (std::uint64_t k = 0; k < 12; ++k) {
            for (std::uint64_t x = 36 + 20 * k; x < 44 + 20 * k; ++x) {
                if (top_holes) r.samples[x + r.width * side_row] = 1.0;
                if (bottom_holes) r.samples[x + r.width * (r.height - 1 - side_row)] = 1.0;
            }
        }
    }
    return r;
}

TEST(ClampToPerforationRows, MovesTopAndBottomOnlyWhenBothRowsAreSeen) {
    const FrameCandidate chosen = test_support::frame_box(30, 40, 270, 280);
    struct Case {
        const char* name;
        bool top_holes, bottom_holes;
        CropBox box, expected;
    };
    const Case cases[] = {
        {"both rows", true, true, {32, 35, 268, 290}, {32, 42, 268, 278}},
        {"box already clear", true, true, {32, 50, 268, 270}, {32, 50, 268, 270}},
        {"upper row only", true, false, {32, 35, 268, 290}, {32, 35, 268, 290}},
        {"lower row only", false, true, {32, 35, 268, 290}, {32, 35, 268, 290}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clamp_to_perforation_rows(c.box, chosen, film(c.top_holes, c.bottom_holes)),
                  c.expected);
    }
}

}  // namespace
}  // namespace kestrine
