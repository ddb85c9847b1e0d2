/*
 * Checks the automatic insets that move a chosen box inward past the mask around it, on painted
 * pictures whose mask is known in advance. The probe distances are first scaled to the box, then
 * the picture gives each edge an inset, and a straight holder edge may replace the inset of its
 * side. The scaling and the holder step are also called alone; the holder step needs the scaled
 * box and insets that are already filled in. The other tests call the whole cleanup.
 */
#include "detect/refinement/auto_mask_cleanup.hpp"

#include "detect/refinement/cleanup_holder_edge.hpp"
#include "detect/refinement/cleanup_scenes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::chosen_box;
using testing::MaskDepths;
using testing::masked_box_scene;
using testing::painted_raster;

// The defaults, a rectangular format with the aspect lock on, keep the cleaned-edge probe out, so
// tests that name no format see only the other steps.
DetectSettings auto_settings(std::string format = "35mm", bool aspect_lock = true) {
    DetectSettings s;
    s.format = std::move(format);
    s.target = "inside_image";
    s.insetMode = "auto";
    s.aspectLock = aspect_lock;
    return s;
}

EdgeInsetArray insets_of(const CleanupInsets& c) { return {c.left, c.top, c.right, c.bottom}; }

TEST(CleanupBox, ScalesTheProbesToTheShorterSide) {
    struct Case {
        CropBox box;
        std::uint64_t raster_height;
        bool near_square;
        std::uint64_t limit;
        std::int64_t outside;
        std::uint64_t peak_depth;
        std::uint64_t drop_depth;
        bool near_top;
        bool near_bottom;
    };
    // In these rows the outside distance is 1.5 % of the shorter side and the drop depth 3 %, both
    // rounded down: 195 gives 2 and 5, 200 gives 3 and 6. The peak depth follows the outside
    // distance but stays within 1 to 6, as sides of 50 and 540 show. The small limit is never
    // below 2 here, even where side / 270 is under 1.
    const Case cases[] = {
        {{100, 50, 400, 250}, 400, false, 2, -3, 3, 6, false, false},
        // 100 x 16 <= 6 x 284, but 100 x 17 > 6 x 283.
        {{0, 10, 300, 294}, 400, true, 2, -4, 4, 8, false, false},
        {{0, 10, 300, 293}, 400, false, 2, -4, 4, 8, false, false},
        // ceil(540 / 270) = 2, ceil(541 / 270) = 3.
        {{0, 0, 540, 540}, 545, true, 2, -8, 6, 16, true, true},
        {{0, 5, 541, 546}, 551, true, 3, -8, 6, 16, true, true},
        {{0, 6, 50, 56}, 400, true, 2, 0, 1, 1, false, false},
        // Within 400 / 80 = 5 rows of the bottom, and past it.
        {{0, 200, 300, 395}, 400, false, 2, -2, 2, 5, false, true},
        {{0, 200, 300, 394}, 400, false, 2, -2, 2, 5, false, false},
        {{0, 200, 300, 410}, 400, false, 2, -3, 3, 6, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.box.left << "," << c.box.top << "," << c.box.right
                                          << "," << c.box.bottom);
        const CleanupBox b = cleanup_box(chosen_box(c.box), 1000, c.raster_height);
        EXPECT_EQ(b.near_square, c.near_square);
        EXPECT_EQ(b.small_limit, c.limit);
        EXPECT_EQ(b.outside_offset, c.outside);
        EXPECT_EQ(b.peak_depth, c.peak_depth);
        EXPECT_EQ(b.drop_depth, c.drop_depth);
        EXPECT_EQ(b.near_top, c.near_top);
        EXPECT_EQ(b.near_bottom, c.near_bottom);
    }
}

TEST(AutoMaskCleanup, EachEdgeMovesPastItsOwnMask) {
    // Dark film rising into the picture 1, 2, 0 and 3 px inside the left,
    // top, right and bottom edges: each edge moves 2 px past its rise. Only
    // the two bottom corners show a diagonal step, too few to count.
    const CropBox box{100, 50, 300, 250};
    const LumaRaster raster = masked_box_scene(400, 300, box, MaskDepths{1, 2, 0, 3});
    const CleanupInsets c = auto_cleanup_insets(chosen_box(box), raster, auto_settings());
    EXPECT_EQ(insets_of(c), (EdgeInsetArray{3, 4, 2, 5}));
    EXPECT_EQ(c.holder_side, kHolderSideNone);
}

TEST(AutoMaskCleanup, SmallBoxesTakeOnlyTheCornerInsets) {
    // A mask 1 px deep all round: the profiles move every edge to 3, but
    // only for boxes of at least 160 px.
    struct Case {
        std::uint64_t m;
        std::uint64_t expected;
    };
    // At 159 px the result is the smallest inset, 2; one pixel more lets the profiles add their 2
    // px to the mask depth of 1.
    for (const Case& c : {Case{159, 2}, Case{160, 3}}) {
        SCOPED_TRACE(c.m);
        const CropBox box{50, 50, 50 + c.m, 50 + c.m};
        const LumaRaster raster = masked_box_scene(300, 300, box, MaskDepths{1, 1, 1, 1});
        const CleanupInsets got = auto_cleanup_insets(chosen_box(box), raster, auto_settings());
        EXPECT_EQ(insets_of(got), (EdgeInsetArray{c.expected, c.expected, c.expected, c.expected}));
    }
}

TEST(AutoMaskCleanup, FlatScanKeepsTheSmallestInsets) {
    struct Case {
        std::string name;
        CropBox box;
        std::uint64_t expected;
    };
    // The shorter side sets the inset: ceil(600 / 270) = 3 holds for the square and the 900 x 600
    // box alike, and 159 px would give 1 but is held at 2.
    const std::vector<Case> cases = {
        {"square box of 540 px", {50, 50, 590, 590}, 2},
        {"square box of 600 px", {50, 50, 650, 650}, 3},
        {"framed box of 900 x 600", {50, 50, 950, 650}, 3},
        {"square box of 159 px", {50, 50, 209, 209}, 2},
    };
    const LumaRaster raster =
        painted_raster(1000, 700, [](std::int64_t, std::int64_t) { return 0.5; });
    for (const Case& c : cases) {
        for (const double angle : {0.0, 1.5}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(angle));
            const CleanupInsets got =
                auto_cleanup_insets(chosen_box(c.box, angle), raster, auto_settings());
            EXPECT_EQ(insets_of(got), (EdgeInsetArray{c.expected, c.expected, c.expected,
                                                      c.expected}));
            EXPECT_EQ(got.holder_side, kHolderSideNone);
        }
    }
}

TEST(AutoMaskCleanup, BoxesWithoutAreaOrOutsideTheScanStillGetInsets) {
    const LumaRaster raster =
        painted_raster(400, 400, [](std::int64_t x, std::int64_t) { return x < 200 ? 0.2 : 0.6; });
    // An empty box, one with its edges reversed, one reaching past the raster and one covering it
    // all. Edges are unsigned, so a plain right - left on the second would wrap round to a huge
    // width.
    const CropBox boxes[] = {
        {200, 200, 200, 200}, {300, 300, 100, 100}, {350, 100, 900, 700}, {0, 0, 400, 400}};
    for (const CropBox& b : boxes) {
        for (const double angle : {0.0, -2.5}) {
            SCOPED_TRACE(::testing::Message() << b.left << "," << b.top << "," << b.right << ","
                                              << b.bottom << " at " << angle);
            // The unlocked auto format also admits the cleaned-edge probe. The insets are not
            // pinned here; the call has to return for such boxes and name no holder side.
            const CleanupInsets got = auto_cleanup_insets(chosen_box(b, angle), raster,
                                                          auto_settings("auto", false));
            EXPECT_EQ(got.holder_side, kHolderSideNone);
        }
    }
}

TEST(AutoMaskCleanup, CleanedEdgesOnlyWithoutAspectLockForSquareFormats) {
    // A bright band reaching 3 px past the left and right edges of a 200 px
    // square box: the corners and profiles give 4, 5, 5, 5; the cleaned-edge
    // probe raises the left edge to L + 3 = 5.
    const CropBox box{100, 50, 300, 250};
    const LumaRaster raster = painted_raster(400, 300, [](std::int64_t x, std::int64_t) {
        return x < 103 || x >= 297 ? 0.875 : 0.125;
    });
    struct Case {
        std::string format;
        bool aspect_lock;
        std::uint64_t left;
    };
    // The probe needs both the lock off and a format of 6x6 or auto. 6X6 misses because names are
    // compared by bytes, and rectangular formats miss even when unlocked.
    const Case cases[] = {{"6x6", true, 4},   {"6x6", false, 5},  {"auto", false, 5},
                          {"35mm", false, 4}, {"6X6", false, 4}, {"6x7", false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + (c.aspect_lock ? " locked" : " unlocked"));
        const CleanupInsets got =
            auto_cleanup_insets(chosen_box(box), raster, auto_settings(c.format, c.aspect_lock));
        // Only the left inset shows the probe, since the other three stand at 5 with or without
        // it.
        EXPECT_EQ(insets_of(got), (EdgeInsetArray{c.left, 5, 5, 5}));
    }
}

// A bright holder left of column 40 with a straight edge, then a few smooth
// dark columns, a textured picture from column 43 to 219 and smooth dark
// film beyond: a holder edge at the left end of the columns 40 to 239.
double texture(std::int64_t x, std::int64_t y) {
    std::uint64_t z = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull +
                      static_cast<std::uint64_t>(y) * 0xBF58476D1CE4E5B9ull;
    // Both multipliers above are odd, so without this mixing the lowest bit would be the parity of
    // x + y, a regular checkerboard; the shifts bring higher bits down into it.
    z ^= z >> 31;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 29;
    // The two values average 0.2, the level of the smooth film, so picture and film differ in
    // texture rather than in mean brightness.
    return (z & 1) ? 0.4 : 0.0;
}

LumaRaster holder_scene(bool mirrored) {
    return painted_raster(300, 400, [&](std::int64_t x, std::int64_t y) {
        // Column 40 maps to 259, so a box ending at 260 meets the mirrored holder edge just as one
        // starting at 40 meets the plain one.
        const std::int64_t c = mirrored ? 299 - x : x;
        if (c < 40) return 0.8;
        return c >= 43 && c < 220 ? texture(c, y) : 0.2;
    });
}

TEST(CleanupHolderEdge, AStraightHolderEdgePlacesItsSide) {
    const LumaRaster left_holder = holder_scene(false);
    const LumaRaster right_holder = holder_scene(true);
    struct Case {
        std::string name;
        const LumaRaster* raster;
        CropBox box;
        double angle;
        EdgeInsetArray before;
        EdgeInsetArray after;
        std::uint8_t side;
    };
    // A holder edge lowers the inset of its side to 1 and leaves the others alone; an inset
    // already at 3 is kept. 200 x 191 still counts as near square in cleanup_box (100 x 9 <= 6 x
    // 191) but is refused here, so this step has a tighter limit. The last four rows show that at
    // least 3 rows must remain above and below the box.
    const std::vector<Case> cases = {
        {"left holder edge", &left_holder, {40, 100, 240, 300}, 0.0, {2, 2, 2, 2}, {1, 2, 2, 2},
         kHolderSideLeft},
        {"right holder edge", &right_holder, {60, 100, 260, 300}, 0.0, {2, 7, 2, 7},
         {2, 7, 1, 7}, kHolderSideRight},
        {"holder edge leaning against the box", &left_holder, {40, 100, 240, 300}, 0.01,
         {2, 2, 2, 2}, {2, 2, 2, 2}, kHolderSideNone},
        {"wider mask already found", &left_holder, {40, 100, 240, 300}, 0.0, {3, 2, 2, 2},
         {3, 2, 2, 2}, kHolderSideNone},
        {"box 4 % off square", &left_holder, {40, 100, 240, 291}, 0.0, {2, 2, 2, 2},
         {2, 2, 2, 2}, kHolderSideNone},
        {"box 3.6 % off square", &left_holder, {40, 100, 240, 293}, 0.0, {2, 2, 2, 2},
         {1, 2, 2, 2}, kHolderSideLeft},
        {"box from row 2", &left_holder, {40, 2, 240, 202}, 0.0, {2, 2, 2, 2}, {2, 2, 2, 2},
         kHolderSideNone},
        {"box from row 3", &left_holder, {40, 3, 240, 203}, 0.0, {2, 2, 2, 2}, {1, 2, 2, 2},
         kHolderSideLeft},
        {"box to 2 rows before the end", &left_holder, {40, 198, 240, 398}, 0.0, {2, 2, 2, 2},
         {2, 2, 2, 2}, kHolderSideNone},
        {"box to 3 rows before the end", &left_holder, {40, 197, 240, 397}, 0.0, {2, 2, 2, 2},
         {1, 2, 2, 2}, kHolderSideLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanupBox box = cleanup_box(chosen_box(c.box, c.angle), 300, 400);
        // The holder step changes the array in place, so each row works on its own copy.
        EdgeInsetArray insets = c.before;
        EXPECT_EQ(place_holder_edge(*c.raster, box, insets), c.side);
        EXPECT_EQ(insets, c.after);
    }
}

TEST(AutoMaskCleanup, HolderEdgeSetsTheLeftInset) {
    // These settings are a rectangular format with the lock on, so the holder step, unlike the
    // cleaned-edge probe, is not tied to square formats.
    const CleanupInsets got =
        auto_cleanup_insets(chosen_box({40, 100, 240, 300}), holder_scene(false), auto_settings());
    EXPECT_EQ(got.left, 1u);
    EXPECT_EQ(got.holder_side, kHolderSideLeft);
}

}  // namespace
}  // namespace kestrine
