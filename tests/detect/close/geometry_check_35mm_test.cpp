/*
 * Paints synthetic rasters, puts a box on each and checks what check_35mm_geometry does to the
 * chosen frame: leave it, withdraw its acceptance, or move one side inward. Most tests go through
 * a helper that wraps the box in a FormatResult, which the check changes in place. Later paint
 * calls overwrite earlier ones, so their order is part of the scene. The tables pair rows on
 * either side of a limit, such as box heights of 280 and 279.
 */
#include "detect/close/geometry_check_35mm.hpp"

#include "acceptance_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::accepted_box;
using testing::flat_raster;
using testing::paint;

// The frame goes in twice, as the chosen one and as the only candidate, because the check also
// updates the first candidate when it moves an edge.
FormatResult result_with(const FrameCandidate& chosen) {
    FormatResult result;
    result.chosen = chosen;
    result.candidates = {chosen};
    result.candidate_count = 1;
    result.evaluated_angle_count = 1;
    return result;
}

FrameCandidate checked(const LumaRaster& raster, const FrameCandidate& box) {
    FormatResult result = result_with(box);
    check_35mm_geometry(raster, result);
    return result.chosen;
}

bool same_box(const FrameCandidate& a, const FrameCandidate& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A bright raster 600 x 400 whose first `dark_columns` columns (and first
// `dark_rows` rows) are black; the margin limit is max(3, 400 / 80) = 5.
LumaRaster margin_raster(std::uint64_t dark_columns, std::uint64_t dark_rows = 0,
                         std::uint64_t bright_first_column = 0) {
    LumaRaster r = flat_raster(600, 400, 0.8);
    // The end column is exclusive: (10, 0, 1) leaves column 0 bright and darkens 1 to 9. With
    // dark_rows at 0 the next rectangle is empty.
    paint(r, bright_first_column, 0, dark_columns, 400, 0.1);
    paint(r, 0, 0, 600, dark_rows, 0.1);
    return r;
}

TEST(Geometry35mm, OnlyAnAcceptedUprightFrameAt280PixelsHighIsChecked) {
    // A box 398 x h filling the raster but for a black left border column,
    // while the three other borders are bright: the margin test withdraws it
    // whenever the check runs.
    struct Case {
        std::string name;
        std::uint64_t raster_height;
        double angle;
        std::uint8_t state;
        std::uint8_t expected;
    };
    // Both limits are inclusive: 284 - 4 = 280 rows and 2.5 degrees are still checked. A frame
    // that is not checked keeps its state, though this scene would withdraw it.
    const std::vector<Case> cases = {
        {"280 high", 284, 0.0, kStateAccepted, kStateNotAccepted},
        {"279 high", 283, 0.0, kStateAccepted, kStateAccepted},
        {"tilted by 2.5 degrees", 284, 2.5, kStateAccepted, kStateNotAccepted},
        {"tilted by 2.6 degrees", 284, 2.6, kStateAccepted, kStateAccepted},
        {"tilted by -2.6 degrees", 284, -2.6, kStateAccepted, kStateAccepted},
        {"nothing chosen", 284, 0.0, kStateNone, kStateNone},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(400, c.raster_height, 0.8);
        paint(r, 0, 0, 1, c.raster_height, 0.1);
        FrameCandidate box = accepted_box(0, 2, 398, c.raster_height - 2, c.angle);
        box.state = c.state;
        const FrameCandidate got = checked(r, box);
        EXPECT_EQ(got.state, c.expected) << c.name;
        EXPECT_TRUE(same_box(got, box)) << c.name;
    }
}

TEST(Geometry35mm, ADarkBorderUnderABoxThatReachesItAmongThreeBrightOnes) {
    struct Case {
        std::string name;
        LumaRaster raster;
        FrameCandidate box;
        bool withdrawn;
    };
    // The margin must be dark right up to the box: margin_raster(4) leaves column 4 bright, and
    // that keeps the frame accepted. A margin of 5 is still tested, one of 6 is not. Dark borders
    // on the left and the top together do not withdraw the frame.
    const std::vector<Case> cases = {
        {"at the border, dark there", margin_raster(1), accepted_box(0, 2, 598, 398), true},
        // A margin of 0 still reads the one border column.
        {"at the border, only the border column bright", margin_raster(10, 0, 1),
         accepted_box(0, 2, 598, 398), false},
        {"margin 5, dark over all 5 columns", margin_raster(5), accepted_box(5, 2, 598, 398),
         true},
        {"margin 5, the fifth column bright", margin_raster(4), accepted_box(5, 2, 598, 398),
         false},
        {"every margin above the limit", margin_raster(6), accepted_box(6, 6, 594, 394), false},
        {"two dark borders", margin_raster(5, 2), accepted_box(5, 2, 598, 398), false},
    };
    for (const Case& c : cases) {
        const FrameCandidate got = checked(c.raster, c.box);
        EXPECT_EQ(got.state, c.withdrawn ? kStateNotAccepted : kStateAccepted) << c.name;
        EXPECT_TRUE(same_box(got, c.box)) << c.name;
    }
}

// Five holes 30 columns wide in the outer 10 rows of the top or bottom border
// of a raster 800 x 480, starting at column 120.
void paint_holes(LumaRaster& r, const std::vector<std::uint64_t>& starts, bool bottom) {
    // Starts are offsets from column 120, so 79 paints columns 199 to 228. The holes stay clear of
    // the box, which covers rows 40 to 439.
    for (const std::uint64_t s : starts) {
        paint(r, 120 + s, bottom ? 470 : 0, 150 + s, bottom ? 480 : 10, 0.9);
    }
}

TEST(Geometry35mm, ThePerforationPitchMustFitAFrameOf34To38mm) {
    // Hole spacings of 79.25, 75 and 84 pixels; with a box 600 wide they
    // give frames of 35.96, 38.0 and 33.9 mm.
    const std::vector<std::uint64_t> mm36 = {0, 79, 158, 238, 317};
    // Film perforations are 4.75 mm apart, so a spacing of 75 gives 600 / 75 * 4.75 = 38.0 mm.
    // Starts are rounded to whole columns, which makes one gap in mm36 80 wide and the others 79.
    const std::vector<std::uint64_t> mm38 = {0, 75, 150, 225, 300};
    const std::vector<std::uint64_t> mm34 = {0, 84, 168, 252, 336};
    const std::vector<std::uint64_t> none;
    struct Case {
        std::string name;
        std::uint64_t width;
        std::vector<std::uint64_t> top;
        std::vector<std::uint64_t> bottom;
        bool withdrawn;
    };
    // The box is 400 high, so a width of 600 is 3:2 and 660 is 1.65. One misfitting border
    // withdraws the frame even if the other fits. The 1.65 shape is withdrawn only when
    // perforations are found.
    const std::vector<Case> cases = {
        {"3:2 at 36 mm", 600, mm36, none, false},
        {"3:2 at 38 mm", 600, mm38, none, true},
        {"3:2 at 34 mm", 600, mm34, none, true},
        {"36 mm on top, 38 mm below", 600, mm36, mm38, true},
        {"not 3:2, perforations on top", 660, mm36, none, true},
        {"not 3:2, perforations below", 660, none, mm36, true},
        {"not 3:2, no perforations", 660, none, none, false},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(800, 480, 0.5);
        paint_holes(r, c.top, false);
        paint_holes(r, c.bottom, true);
        const FrameCandidate box = accepted_box(100, 40, 100 + c.width, 440);
        const FrameCandidate got = checked(r, box);
        EXPECT_EQ(got.state, c.withdrawn ? kStateNotAccepted : kStateAccepted) << c.name;
        EXPECT_TRUE(same_box(got, box)) << c.name;
    }
}

TEST(Geometry35mm, HalfFramePerforationsWithdrawAWrongShapeOrADarkSide) {
    // A strip 800 x 500 under a black border of 20 rows, with ten holes 75
    // columns apart just below it: half-frame perforations for a frame 375
    // high.
    struct Case {
        std::string name;
        bool holes;
        std::uint64_t width;
        bool dark_left;
        bool withdrawn;
    };
    // The box is 375 high, five hole spacings of 75, and 562 / 375 = 1.499 passes as 3:2. The rows
    // without holes show that neither the wrong shape nor the dark side is enough by itself.
    const std::vector<Case> cases = {
        {"w / h = 1.2 with perforations", true, 450, false, true},
        {"w / h = 1.2 without", false, 450, false, false},
        {"3:2 with perforations", true, 562, false, false},
        {"3:2 with perforations, dark on the left", true, 562, true, true},
        {"3:2 without perforations, dark on the left", false, 562, true, false},
    };
    for (const Case& c : cases) {
        LumaRaster r = flat_raster(800, 500, 0.5);
        paint(r, 0, 0, 800, 20, 0.1);
        for (std::uint64_t j = 0; c.holes && j < 10; ++j) {
            paint(r, 20 + 75 * j, 20, 50 + 75 * j, 32, 1.0);
        }
        // Starts at row 40 because the first two holes reach into columns below 100 and would
        // otherwise be painted over; they end at row 31.
        if (c.dark_left) paint(r, 0, 40, 100, 500, 0.1);
        const FrameCandidate box = accepted_box(100, 100, 100 + c.width, 475);
        const FrameCandidate got = checked(r, box);
        EXPECT_EQ(got.state, c.withdrawn ? kStateNotAccepted : kStateAccepted) << c.name;
        EXPECT_TRUE(same_box(got, box)) << c.name;
    }
}

TEST(Geometry35mm, BothSidesOnAGreyGapRatherThanTheBlackBed) {
    // Both sides get the same level, so neither is a lone dark border, and the box is 900 x 600,
    // exactly 3:2, so its shape is no reason to withdraw it.
    for (const auto& [outside, withdrawn] : {std::pair{0.3, true}, std::pair{0.1, false}}) {
        LumaRaster r = flat_raster(1200, 800, 0.9);
        paint(r, 100, 100, 1000, 700, 0.7);
        paint(r, 0, 0, 100, 800, outside);
        paint(r, 1000, 0, 1200, 800, outside);
        const FrameCandidate got = checked(r, accepted_box(100, 100, 1000, 700));
        EXPECT_EQ(got.state, withdrawn ? kStateNotAccepted : kStateAccepted) << outside;
    }
}

// A raster 1200 x 800, bright (0.9) around a box 600 high from (100, 100)
// whose left side stands on a black gap (columns 0 to 99). Inside, a flat
// band (0.7) runs along the left edge and the picture (0.5) fills the depths
// listed from the left edge.
struct EdgeScene {
    // At a height of 600, 3:2 asks for 900, so the default box is too wide by 90, the depth of the
    // flat band.
    std::uint64_t width = 990;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> picture = {{90, 990}};
    double top_outside = 0.9;
    double right_outside = 0.9;
};

LumaRaster edge_raster(const EdgeScene& s) {
    LumaRaster r = flat_raster(1200, 800, 0.9);
    paint(r, 0, 0, 100, 800, 0.1);
    paint(r, 100, 0, 1200, 100, s.top_outside);
    // The right side overwrites the end of the top strip, and the picture must come after the
    // band, which would hide it. Rows 700 to 799 under the box stay at 0.9.
    paint(r, 100 + s.width, 0, 1200, 800, s.right_outside);
    paint(r, 100, 100, 100 + s.width, 700, 0.7);
    for (const auto& [from, to] : s.picture) paint(r, 100 + from, 100, 100 + to, 700, 0.5);
    return r;
}

TEST(Geometry35mm, AnOvershotEdgeMovesInwardToItsOneCleanStep) {
    struct Case {
        std::string name;
        EdgeScene scene;
        std::uint8_t state;
        std::uint64_t left;
    };
    // A box that is too wide either moves its edge and stays accepted, or loses acceptance with
    // its left side still at 100. The second happens when there is no step, when a rival such as
    // the stripe at depths 82 to 84 makes it ambiguous, or when another border is not bright. An
    // excess of 18 already counts and gives 100 + 18 + 1 = 119.
    const std::vector<Case> cases = {
        // Excess 990 - 900 = 90 over the limit max(10, 600 / 32) = 18. The
        // step at depth 90 and the one a pixel further out score the same;
        // the later offset wins and the edge moves by 90 + 1.
        {"a clean step", {}, kStateAccepted, 191},
        {"no step", {.picture = {}}, kStateNotAccepted, 100},
        {"a rival step 8 pixels further out",
         {.picture = {{82, 85}, {90, 990}}},
         kStateNotAccepted,
         100},
        {"the top border not bright", {.top_outside = 0.5}, kStateNotAccepted, 100},
        {"the right side not bright outside", {.right_outside = 0.5}, kStateNotAccepted, 100},
        {"excess 17", {.width = 917}, kStateAccepted, 100},
        {"excess 18", {.width = 918, .picture = {{18, 918}}}, kStateAccepted, 119},
    };
    for (const Case& c : cases) {
        const FrameCandidate box = accepted_box(100, 100, 100 + c.scene.width, 700);
        const FrameCandidate got = checked(edge_raster(c.scene), box);
        EXPECT_EQ(got.state, c.state) << c.name;
        EXPECT_EQ(got.left, c.left) << c.name;
        EXPECT_EQ(got.right, box.right) << c.name;
    }
}

TEST(Geometry35mm, AMovedEdgeReplacesTheFirstCandidateOnly) {
    const LumaRaster r = edge_raster({});
    FrameCandidate other = accepted_box(120, 110, 1000, 690);
    other.confidence = 0.5;

    FormatResult result = result_with(accepted_box(100, 100, 1090, 700));
    result.candidates.push_back(other);
    check_35mm_geometry(r, result);
    // ASSERT stops the test here if the size is wrong, since the next lines index both candidates.
    ASSERT_EQ(result.candidates.size(), 2u);
    EXPECT_EQ(result.candidates[0].left, 191u);
    EXPECT_EQ(result.candidates[0].state, kStateAccepted);
    EXPECT_EQ(result.candidates[1].left, 120u);
    EXPECT_EQ(result.candidates[1].confidence, 0.5);

    FormatResult bare = result_with(accepted_box(100, 100, 1090, 700));
    // With no first candidate to update, the chosen frame must still move and the list must stay
    // empty.
    bare.candidates.clear();
    check_35mm_geometry(r, bare);
    EXPECT_EQ(bare.chosen.left, 191u);
    EXPECT_TRUE(bare.candidates.empty());
}

TEST(Geometry35mm, AFrameNotAcceptedIsNeverAcceptedAgain) {
    FrameCandidate box = accepted_box(100, 100, 1090, 700);
    // The same box and scene move the edge to 191 when the frame is accepted. Here state and left
    // side must both stay as they were.
    box.state = kStateNotAccepted;
    const FrameCandidate got = checked(edge_raster({}), box);
    EXPECT_EQ(got.state, kStateNotAccepted);
    EXPECT_EQ(got.left, 100u);
}

TEST(Geometry35mm, TheRightSideMovesWhenItIsTheDarkOne) {
    // The edge scene mirrored left to right.
    const LumaRaster src = edge_raster({});
    LumaRaster r = src;
    for (std::uint64_t y = 0; y < 800; ++y) {
        for (std::uint64_t x = 0; x < 1200; ++x) {
            // Samples lie row by row, 1200 to a row. Reading from src matters: mirroring within r
            // would read samples already overwritten.
            r.samples[x + 1200 * y] = src.samples[(1199 - x) + 1200 * y];
        }
    }
    // The box (100, 100, 1090, 700) mirrored is (110, 100, 1100, 700).
    const FrameCandidate got = checked(r, accepted_box(110, 100, 1100, 700));
    EXPECT_EQ(got.state, kStateAccepted);
    EXPECT_EQ(got.left, 110u);
    EXPECT_EQ(got.right, 1100u - 91u);
}

}  // namespace
}  // namespace kestrine
