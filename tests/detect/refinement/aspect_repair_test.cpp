/*
 * Runs the aspect repair on small painted pictures and pins both halves of its outcome: the
 * repaired box, if there is one, and the record that explains it. A Call gathers the boxes and
 * peel counts, and its run hands them to the repair with one raster and the settings. The cases
 * move from refusals to the exact square cut, then to giving back a peeled edge and to trimming
 * the long side within a cap. The split point and the trim are also tested directly, and the last
 * test goes through the whole refinement.
 */
#include "detect/refinement/aspect_repair.hpp"

#include "detect/holder_edge_line.hpp"
#include "detect/refinement/aspect_repair_moves.hpp"
#include "detect/refinement/cleanup_scenes.hpp"
#include "detect/refinement/refine_frame.hpp"
#include "numeric.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::chosen_box;
using testing::painted_raster;

using Edges = std::array<std::uint64_t, 4>;

Edges edges_of(const CropBox& b) { return {b.left, b.top, b.right, b.bottom}; }

LumaRaster flat_raster(std::uint64_t width, std::uint64_t height, double value = 0.5) {
    return test_support::flat_raster(width, height, value);
}

// Only the inside_image target is open to repair, so it is set here; aspectLock and insetMode keep
// their defaults, and tests that need other values change them on the returned copy. The default
// safety, minimal, caps a move at 6 % of the chosen side.
DetectSettings settings(std::string format, std::string mask_safety = "minimal") {
    DetectSettings s;
    s.format = std::move(format);
    s.target = "inside_image";
    s.maskSafety = std::move(mask_safety);
    return s;
}

// One call of the repair, with the crop's ratio taken from its box as the
// refinement does.
struct Call {
    // Decides the expected ratio and, through its width and height, how many pixels an edge may
    // move. It is not the box being repaired: that is current.
    FrameCandidate chosen;
    CropBox current;
    CropBox pre_peel;
    // Pixels the peeling took off, in the order left, top, right, bottom. An edge with zero has
    // nothing to give back, and pre_peel limits how far out the others may go.
    EdgePixels peeled;
    std::uint8_t holder_side = kHolderSideNone;

    AspectRepairOutcome run(const LumaRaster& raster, const DetectSettings& s) const {
        return repair_aspect(chosen, current, box_ratio(current), pre_peel, peeled, holder_side,
                             raster, raster, s);
    }
};

// With no peel counts and a pre-peel box equal to the current one there is nothing to restore,
// which leaves the square cut and the trim as the only possible moves.
Call unpeeled(const CropBox& chosen, const CropBox& current) {
    return Call{chosen_box(chosen), current, current, {}, kHolderSideNone};
}

// --- Outcomes that move nothing -------------------------------------------

TEST(AspectRepair, OutcomesThatMoveNothing) {
    struct Case {
        const char* name;
        DetectSettings s;
        CropBox chosen;
        CropBox current;
        bool enabled;
        std::optional<double> expected;
        double before;
        const char* reason;
    };
    // Target and lock both speak against the repair here. The expected reason shows that the
    // target is checked first, and the record then leaves out the expected ratio although 6x7 has
    // one.
    DetectSettings rebate = settings("6x7");
    rebate.target = "rebate";
    rebate.aspectLock = false;
    DetectSettings unlocked = settings("6x7");
    unlocked.aspectLock = false;
    DetectSettings unlocked_long = settings("6x12");
    unlocked_long.aspectLock = false;
    DetectSettings lower_case_target = settings("6x6");
    lower_case_target.target = "Inside_image";

    const CropBox wide{0, 0, 1000, 600};
    // enabled turns true once target, lock and format have all passed, even if no move follows.
    // For the tolerance, 600 / 390 = 1.538 and ln(1.538 / 1.5) is about 0.025, inside 0.035, so
    // that box is left as it is.
    const Case cases[] = {
        {"a border target is never repaired, whatever else is set", rebate, wide,
         {0, 0, 1080, 648}, false, std::nullopt, 1.666667, "target_not_inside_image"},
        {"target compared by bytes", lower_case_target, {0, 0, 600, 600}, {0, 0, 620, 600},
         false, std::nullopt, 1.033333, "target_not_inside_image"},
        {"aspectLock off still reports the expected ratio", unlocked, wide, {0, 0, 980, 588},
         false, 1.25, 1.666667, "aspect_lock_disabled"},
        {"aspectLock off without a known ratio", unlocked_long, wide, {0, 0, 980, 588}, false,
         std::nullopt, 1.666667, "aspect_lock_disabled"},
        {"a long format is not repaired", settings("6x12"), wide, {0, 0, 980, 588}, false,
         std::nullopt, 1.666667, "unknown_format"},
        {"format names compared by bytes", settings("35MM"), wide, {0, 0, 980, 588}, false,
         std::nullopt, 1.666667, "unknown_format"},
        {"auto expects nothing of a box 5 % off square", settings("auto"), {0, 0, 1000, 1050},
         {0, 0, 980, 1030}, false, std::nullopt, 0.951456, "unknown_format"},
        {"within a factor exp(0.035) of the expected ratio", settings("6x9"), wide,
         {0, 0, 600, 390}, true, 1.5, 1.538462, "ratio_within_tolerance"},
        {"exactly square with a square format", settings("6x6"), wide, {0, 0, 500, 500}, true,
         1.0, 1.0, "ratio_within_tolerance"},
        // 600 x 376 is too wide for 3:2 by 36 px, beyond the 6 % cap of a
        // 500 px wide chosen box (30 px).
        {"a trim beyond the cap", settings("6x9"), {0, 0, 500, 400}, {0, 0, 600, 376}, true, 1.5,
         1.595745, "repair_exceeds_cap"},
    };
    const LumaRaster raster = flat_raster(1200, 1100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AspectRepairOutcome out = unpeeled(c.chosen, c.current).run(raster, c.s);
        const AspectRepair& r = out.record;
        EXPECT_FALSE(out.repaired.has_value());
        EXPECT_EQ(r.enabled, c.enabled);
        EXPECT_EQ(r.format, c.s.format);
        EXPECT_EQ(r.expectedRatio, c.expected);
        // Recorded ratios are rounded to six decimals, so a literal such as 1.666667 for 980 / 588
        // can be compared exactly.
        EXPECT_EQ(r.beforeRatio, c.before);
        EXPECT_EQ(r.afterRatio, c.before);
        EXPECT_TRUE(r.repairedEdges.empty());
        EXPECT_EQ(r.strategy, "none");
        EXPECT_EQ(r.reason, c.reason);
    }
}

// With aspectLock off the record shows the ratio that would have been used.
TEST(AspectRepair, ExpectedRatioByFormatAndChosenBox) {
    struct Case {
        const char* format;
        CropBox chosen;
        std::optional<double> expected;
    };
    // Nearness is by factor, not by difference. A square box is the same factor away from 1.357143
    // and from its inverse 0.736842, hence the tie, while by difference the inverse would win
    // (0.263 against 0.357). For half_frame, 0.68 is a factor 1.10 from 0.75 and 1.13 from 0.6, so
    // 0.75 is taken.
    const Case cases[] = {
        {"35mm", {0, 0, 1450, 1000}, 1.5},  // nearer 3:2 than 2:3
        {"35mm", {0, 0, 700, 1000}, 0.666667},
        {"6x9", {0, 0, 1000, 900}, 1.5},
        {"6x8", {0, 0, 1400, 1000}, 1.357143},
        {"6x8", {0, 0, 1000, 1000}, 1.357143},  // an exact tie keeps the earlier ratio
        {"6x7", {0, 0, 800, 1000}, 0.8},
        {"6x4.5", {0, 0, 1000, 800}, 1.333333},
        {"half_frame", {0, 0, 680, 1000}, 0.75},
        {"half_frame", {0, 0, 620, 1000}, 0.6},
        {"half_frame", {0, 0, 1000, 700}, 1.333333},
        {"6x6", {0, 0, 1500, 1000}, 1.0},
        {"auto", {0, 0, 1000, 1030}, 1.0},
        {"auto", {0, 0, 1030, 1000}, 1.0},
        {"auto", {0, 0, 1000, 1050}, std::nullopt},
        {"auto", {0, 0, 0, 1000}, std::nullopt},  // an empty box is not square
        {"6x12", {0, 0, 2000, 1000}, std::nullopt},
        {"6x17", {0, 0, 3000, 1000}, std::nullopt},
        {"65x24", {0, 0, 2700, 1000}, std::nullopt},
        {"", {0, 0, 1000, 1000}, std::nullopt},
    };
    const LumaRaster raster = flat_raster(4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.chosen.right) + "x" +
                     std::to_string(c.chosen.bottom));
        DetectSettings s = settings(c.format);
        s.aspectLock = false;
        // The 3 x 2 current box is the same in every row, so a change in the expected ratio can
        // only come from the format and the chosen box.
        const AspectRepairOutcome out = unpeeled(c.chosen, {0, 0, 3, 2}).run(raster, s);
        EXPECT_EQ(out.record.expectedRatio, c.expected);
        EXPECT_EQ(out.record.reason, "aspect_lock_disabled");
    }
}

// --- The square cut ---------------------------------------------------------

TEST(AspectRepair, NearlySquareCropsBecomeExactSquares) {
    struct Case {
        const char* name;
        CropBox current;
        std::uint8_t holder_side;
        CropBox expected;
        std::vector<std::string> edges;
    };
    // Half of the excess, rounded down, comes off the left or top and the rest off the right or
    // bottom: 3 splits into 1 and 2, 1 into 0 and 1. With 800 rows a holder edge is kept for cuts
    // up to 800 / 40 = 20 px; at 21 px the cut is 10 and 11 again. 847 x 800 is 5.9 % off square
    // and loses 23 and 24 columns.
    const Case cases[] = {
        {"tall by 3: one row off the top, two off the bottom", {100, 100, 900, 903},
         kHolderSideNone, {100, 101, 900, 901}, {"top", "bottom"}},
        {"tall by 1: only the bottom", {100, 100, 900, 901}, kHolderSideNone,
         {100, 100, 900, 900}, {"bottom"}},
        {"wide by 3 without a holder edge", {100, 100, 903, 900}, kHolderSideNone,
         {101, 100, 901, 900}, {"left", "right"}},
        {"a holder edge on the left keeps the left edge", {100, 100, 903, 900}, kHolderSideLeft,
         {100, 100, 900, 900}, {"right"}},
        {"a holder edge on the right keeps the right edge", {100, 100, 903, 900},
         kHolderSideRight, {103, 100, 903, 900}, {"left"}},
        {"a holder edge keeps its side up to 1/40 of the height", {100, 100, 920, 900},
         kHolderSideLeft, {100, 100, 900, 900}, {"right"}},
        {"a larger cut is split evenly", {100, 100, 921, 900}, kHolderSideLeft,
         {110, 100, 910, 900}, {"left", "right"}},
        // 1.03 is within the tolerance of 1.0, yet the square is exact.
        {"the square cut comes before the tolerance", {100, 100, 924, 900}, kHolderSideNone,
         {112, 100, 912, 900}, {"left", "right"}},
        {"just under 6 % off square is still cut", {100, 100, 947, 900}, kHolderSideNone,
         {123, 100, 923, 900}, {"left", "right"}},
    };
    const LumaRaster raster = flat_raster(1000, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call = unpeeled({50, 50, 950, 950}, c.current);
        call.holder_side = c.holder_side;
        const AspectRepairOutcome out = call.run(raster, settings("6x6"));
        ASSERT_TRUE(out.repaired.has_value());
        EXPECT_EQ(edges_of(*out.repaired), edges_of(c.expected));
        const AspectRepair& r = out.record;
        EXPECT_TRUE(r.enabled);
        EXPECT_EQ(r.expectedRatio, 1.0);
        EXPECT_EQ(r.beforeRatio, round_decimals(box_ratio(c.current), 6));
        EXPECT_EQ(r.afterRatio, 1.0);
        // An edge whose share of the cut is zero is not listed, as in the row that is tall by 1.
        EXPECT_EQ(r.repairedEdges, c.edges);
        EXPECT_EQ(r.strategy, "inscribed_square");
        EXPECT_EQ(r.reason, "square_format");
    }
}

TEST(AspectRepair, AutoFormatSquaresOnlyNearlySquareChosenBoxes) {
    const LumaRaster raster = flat_raster(1200, 1200);
    // 980 x 990 is 10 rows too tall, so 5 come off each end: 10 + 5 = 15 and 1000 - 5 = 995. The
    // current box is the same in both calls; only the chosen box, 3 % or 5 % off square, decides
    // whether auto means a square.
    const AspectRepairOutcome square =
        unpeeled({0, 0, 1000, 1030}, {10, 10, 990, 1000}).run(raster, settings("auto"));
    ASSERT_TRUE(square.repaired.has_value());
    EXPECT_EQ(edges_of(*square.repaired), (Edges{10, 15, 990, 995}));
    EXPECT_EQ(square.record.reason, "square_format");

    // A rectangular frame found by "auto" is never held to a ratio.
    const AspectRepairOutcome other =
        unpeeled({0, 0, 1000, 1050}, {10, 10, 990, 1000}).run(raster, settings("auto"));
    EXPECT_FALSE(other.repaired.has_value());
    EXPECT_EQ(other.record.reason, "unknown_format");
}

// A 300 x 320 strip with a 240 px square chosen box 40 rows from the top and
// the bottom; twelve bright holes on the side rows 33 to 38 above and below.
LumaRaster perforated_strip(bool bottom_holes) {
    LumaRaster r = flat_raster(300, 320, 0.3);
    for (std::uint64_t side_row = 33; side_row <= 38; ++side_row) {
        for (std::uint64_t k = 0; k < 12; ++k) {
            for (std::uint64_t x = 36 + 20 * k; x < 44 + 20 * k; ++x) {
                r.samples[x + r.width * side_row] = 1.0;
                // Row 319 - 33 = 286 mirrors row 33. The lower holes thus fill rows 281 to 286, as
                // far below the box end at 280 as the upper ones are above its top at 40.
                if (bottom_holes) r.samples[x + r.width * (r.height - 1 - side_row)] = 1.0;
            }
        }
    }
    return r;
}

TEST(AspectRepair, PerforationRowsWidenTheSquareCase) {
    struct Case {
        const char* name;
        bool bottom_holes;
        CropBox current;
        std::optional<CropBox> expected;
        const char* reason;
    };
    // The square cut is not bound by the cap, so what counts as nearly square matters. 236 x 212
    // is 1.113 and passes once both rows of holes are there, losing 12 columns on each side. 236 x
    // 208 is 1.135, past even the wider limit, and its 28 px trim then meets the 14 px cap, 6 % of
    // 240.
    const Case cases[] = {
        {"rows on both sides, 11 % wide", true, {32, 45, 268, 257}, CropBox{44, 45, 256, 257},
         "square_format"},
        // Without both rows the 24 px trim exceeds the 14 px cap.
        {"a row on one side only", false, {32, 45, 268, 257}, std::nullopt,
         "repair_exceeds_cap"},
        {"rows on both sides, more than 13 % wide", true, {32, 45, 268, 253}, std::nullopt,
         "repair_exceeds_cap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRaster raster = perforated_strip(c.bottom_holes);
        const AspectRepairOutcome out =
            unpeeled({30, 40, 270, 280}, c.current).run(raster, settings("6x6"));
        EXPECT_EQ(out.repaired.has_value(), c.expected.has_value());
        if (out.repaired && c.expected) {
            EXPECT_EQ(edges_of(*out.repaired), edges_of(*c.expected));
        }
        EXPECT_EQ(out.record.reason, c.reason);
    }
}

// --- Where a wide crop is cut -----------------------------------------------

// Rows alternating dark and bright in the columns [x0, x1): a strong line
// for the step measure, which reads one-row steps along a column.
LumaRaster striped_columns(std::vector<std::pair<std::int64_t, std::int64_t>> stripes) {
    return painted_raster(300, 300, [&](std::int64_t x, std::int64_t y) {
        for (const auto& [x0, x1] : stripes) {
            if (x >= x0 && x < x1) return y % 2 == 0 ? 0.0 : 1.0;
        }
        return 0.5;
    });
}

TEST(ChooseSplitPoint, KeepsMoreOfTheSideWithAStrongLine) {
    // The box (50, 50, 250, 250): 200 rows, so h / 100 = 2.
    const CropBox box{50, 50, 250, 250};
    const LumaRaster plain = flat_raster(300, 300);
    const LumaRaster left_line = striped_columns({{50, 55}});
    const LumaRaster right_line = striped_columns({{245, 250}});
    const LumaRaster both_lines = striped_columns({{50, 55}, {245, 250}});
    // Only the outermost of the three columns is striped: still the largest.
    const LumaRaster left_edge_only = striped_columns({{50, 51}});
    struct Case {
        const char* name;
        const LumaRaster* raster;
        CropBox box;
        // Columns to remove in total. The expected value is the share that comes off the left; the
        // rest comes off the right.
        std::uint64_t d;
        std::uint64_t expected;
    };
    // A line moves the split by h / 100 = 2 columns away from its side: 20 - 2 = 18 with the line
    // at the left, 20 + 2 = 22 with it at the right, 4 - 2 = 2 for a cut of 8. A cut of 3 would
    // give 1 - 2 and is held at 0. Lines on both sides cancel out. A box of 160 rows moves the
    // split by 1, one of 159 rows not at all.
    const Case cases[] = {
        {"no line: even split", &plain, box, 40, 20},
        {"line at the left", &left_line, box, 40, 18},
        {"line at the left, small cut keeps d / 8", &left_line, box, 8, 2},
        {"line at the left, tiny cut all off the right", &left_line, box, 3, 0},
        {"line on one column at the left", &left_edge_only, box, 40, 18},
        {"line at the right", &right_line, box, 40, 22},
        {"line at the right, small cut keeps d / 8", &right_line, box, 8, 6},
        {"lines on both sides", &both_lines, box, 40, 20},
        {"a one-pixel cut is not split", &right_line, box, 1, 0},
        {"too short a box to judge", &left_line, {50, 50, 250, 209}, 40, 20},
        {"just tall enough", &left_line, {50, 50, 250, 210}, 40, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_split_point(c.box, *c.raster, c.d, 0.0), c.expected);
    }
}

TEST(AspectRepair, AutoCleanupSplitsTheSquareCutByTheLines) {
    // 210 x 200: d = 10; with the line at the left only 3 columns come off it.
    DetectSettings s = settings("6x6");
    // This turns on the split by lines. The last call below uses the same lined picture without it
    // and gets the even 5 and 5.
    s.insetMode = "auto";
    const Call call = unpeeled({40, 40, 260, 260}, {50, 50, 260, 250});
    const AspectRepairOutcome lined = call.run(striped_columns({{50, 55}}), s);
    ASSERT_TRUE(lined.repaired.has_value());
    // The even share of 5 less h / 100 = 2 gives 3 off the left and 7 off the right: 50 + 3 = 53
    // and 260 - 7 = 253.
    EXPECT_EQ(edges_of(*lined.repaired), (Edges{53, 50, 253, 250}));

    const AspectRepairOutcome plain = call.run(flat_raster(300, 300), s);
    ASSERT_TRUE(plain.repaired.has_value());
    EXPECT_EQ(edges_of(*plain.repaired), (Edges{55, 50, 255, 250}));

    // Without the automatic cleanup the cut is always even.
    const AspectRepairOutcome fixed = call.run(striped_columns({{50, 55}}), settings("6x6"));
    ASSERT_TRUE(fixed.repaired.has_value());
    EXPECT_EQ(edges_of(*fixed.repaired), (Edges{55, 50, 255, 250}));
}

// --- Giving back a peeled edge ----------------------------------------------

// A 600 x 400 chosen box (3:2) whose 1 % insets left the pre-peel box
// (106, 104, 694, 496); caps with "minimal": 36 px across, 24 px down.
const CropBox kChosen{100, 100, 700, 500};
// 588 x 392 is exactly 3:2, so undoing a whole peel leads back to a ratio of 1.5.
const CropBox kPrePeel{106, 104, 694, 496};

// Dark mask above row 104, the band given back (rows 104 to 127) at
// `band`, the picture below at 0.5.
LumaRaster restored_band_scene(double band) {
    return painted_raster(800, 600, [&](std::int64_t, std::int64_t y) {
        if (y < 104) return 0.0;
        if (y < 128) return band;
        return 0.5;
    });
}

TEST(AspectRepair, GivesBackAPeeledBandThatLooksLikePicture) {
    // The peeling took 24 rows off the top: 588 x 368 is too wide for 3:2.
    const Call call{chosen_box(kChosen), {106, 128, 694, 496}, kPrePeel, {0, 24, 0, 0}};
    // The width asks for 588 / 1.5 = 392 rows and 368 are left, so 24 are missing: exactly what
    // was peeled and exactly what the cap allows.
    const AspectRepairOutcome out = call.run(restored_band_scene(0.5), settings("6x9"));
    ASSERT_TRUE(out.repaired.has_value());
    EXPECT_EQ(edges_of(*out.repaired), edges_of(kPrePeel));
    const AspectRepair& r = out.record;
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.expectedRatio, 1.5);
    EXPECT_EQ(r.beforeRatio, 1.597826);
    EXPECT_EQ(r.afterRatio, 1.5);
    EXPECT_EQ(r.repairedEdges, (std::vector<std::string>{"top"}));
    EXPECT_EQ(r.strategy, "restore_cleaned_edge");
    EXPECT_EQ(r.reason, "restored_cleaned_edge");
}

TEST(AspectRepair, KeepsAPeeledBandThatLooksLikeMask) {
    // Outside 0 and inside 0.5: a band that sides with the picture by more
    // than 0.025 is safe even where the mask test alone would refuse it.
    struct Case {
        double band;
        bool restored;
    };
    // 0.27 is 0.27 away from the mask and 0.23 from the picture, so it leans to the picture by
    // 0.04 and is restored. 0.26 leans by only 0.02 and is refused.
    const Case cases[] = {{0.5, true},   {0.3, true},   {0.27, true},
                          {0.26, false}, {0.25, false}, {0.0, false}};
    const Call call{chosen_box(kChosen), {106, 128, 694, 496}, kPrePeel, {0, 24, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band);
        const AspectRepairOutcome out = call.run(restored_band_scene(c.band), settings("6x9"));
        // A box is expected for the refused bands too: refusing the restore does not end the
        // repair but passes it on to the trim.
        ASSERT_TRUE(out.repaired.has_value());
        if (c.restored) {
            EXPECT_EQ(out.record.strategy, "restore_cleaned_edge");
            EXPECT_EQ(edges_of(*out.repaired), edges_of(kPrePeel));
        } else {
            // Then the long side gives way: 36 px, exactly the cap, off the
            // right, since neither side edge was peeled.
            EXPECT_EQ(out.record.strategy, "shrink_opposite_edge");
            EXPECT_EQ(out.record.reason, "restored_edge_unsafe");
            EXPECT_EQ(out.record.repairedEdges, (std::vector<std::string>{"right"}));
            // The width becomes 1.5 x 368 = 552, which puts the right edge at 106 + 552 = 658.
            EXPECT_EQ(edges_of(*out.repaired), (Edges{106, 128, 658, 496}));
            EXPECT_EQ(out.record.afterRatio, 1.5);
        }
    }
}

TEST(AspectRepair, RestoreOrderCapAndPrePeelLimit) {
    struct Case {
        const char* name;
        CropBox chosen;
        CropBox current;
        CropBox pre_peel;
        EdgePixels peeled;
        std::optional<CropBox> expected;
        const char* edge;
    };
    const CropBox tall_chosen{100, 100, 500, 700};  // 2:3, caps 24 and 36
    const CropBox tall_pre_peel{104, 106, 496, 694};
    // Too wide crops get the top or bottom back, too tall ones the left or right. One edge is
    // given back, not two, and the result need only come within the tolerance: in the first row
    // 588 x 380 is 1.547, a log distance of 0.031 from 1.5 against the allowed 0.035, so the
    // bottom keeps its peel. In the cap row 386 rows give 1.523, which passes as well.
    const Case cases[] = {
        {"equal peels: the top first", kChosen, {106, 116, 694, 484}, kPrePeel, {0, 12, 0, 12},
         CropBox{106, 104, 694, 484}, "top"},
        {"the edge that lost more first", kChosen, {106, 116, 694, 483}, kPrePeel,
         {0, 12, 0, 13}, CropBox{106, 116, 694, 496}, "bottom"},
        {"a tall crop gets a side edge back", tall_chosen, {128, 106, 496, 694}, tall_pre_peel,
         {24, 0, 0, 0}, CropBox{104, 106, 496, 694}, "left"},
        {"equal side peels: the left first", tall_chosen, {116, 106, 484, 694}, tall_pre_peel,
         {12, 0, 12, 0}, CropBox{104, 106, 484, 694}, "left"},
        {"the side that lost more first", tall_chosen, {116, 106, 483, 694}, tall_pre_peel,
         {12, 0, 13, 0}, CropBox{116, 106, 496, 694}, "right"},
        // 30 rows are needed and were peeled, but the cap gives 24: enough.
        {"the cap limits what is given back", kChosen, {106, 134, 694, 496}, kPrePeel,
         {0, 30, 0, 0}, CropBox{106, 110, 694, 496}, "top"},
        // Five rows back leave 588 x 366, still too wide: nothing is restored
        // and the 46 px trim exceeds the 36 px cap.
        {"a restore that falls short", kChosen, {106, 109, 694, 470}, {106, 104, 694, 470},
         {0, 5, 0, 0}, std::nullopt, ""},
        // The record says 24 rows, but the pre-peel box leaves room for 2.
        {"never past the pre-peel edge", kChosen, {106, 128, 694, 496}, {106, 126, 694, 496},
         {0, 24, 0, 0}, std::nullopt, ""},
        {"nothing peeled, nothing restored", kChosen, {106, 128, 694, 496}, kPrePeel, {},
         std::nullopt, ""},
    };
    // On a flat picture the peeled band looks like its surroundings and is not refused, so order,
    // cap and pre-peel limit decide alone.
    const LumaRaster raster = flat_raster(800, 800);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Call call{chosen_box(c.chosen), c.current, c.pre_peel, c.peeled};
        const AspectRepairOutcome out = call.run(raster, settings(c.chosen == kChosen ? "6x9"
                                                                                      : "35mm"));
        if (c.expected) {
            ASSERT_TRUE(out.repaired.has_value());
            EXPECT_EQ(edges_of(*out.repaired), edges_of(*c.expected));
            EXPECT_EQ(out.record.strategy, "restore_cleaned_edge");
            EXPECT_EQ(out.record.repairedEdges, (std::vector<std::string>{c.edge}));
            EXPECT_EQ(out.record.afterRatio, round_decimals(box_ratio(*c.expected), 6));
        } else {
            // Only the restore is ruled out, because a trim may still follow: 588 x 368 needs 36
            // px off its width, which the cap just allows.
            EXPECT_NE(out.record.strategy, "restore_cleaned_edge");
        }
    }
}

// --- Trimming the long side -------------------------------------------------

TEST(ShrinkToRatio, TrimsTheEdgeThatThePeelingMovedLess) {
    struct Case {
        const char* name;
        CropBox current;
        bool too_wide;
        EdgePixels peeled;
        std::uint64_t cap;
        double expected_ratio;
        std::optional<CropBox> box;
        BoxEdge edge;
    };
    // The wanted side follows from the other one: 376 x 1.5 = 564 leaves 36 columns to trim, 400 /
    // (2 / 3) = 600 leaves 40 rows. A cap equal to the trim allows it and one pixel less refuses
    // it. With the wrong direction the wanted side is longer than the present one (640 x 1.5 = 960
    // against 400), and nothing is returned rather than a larger box.
    const Case cases[] = {
        {"wide, equal peels: the right", {0, 0, 600, 376}, true, {}, 36, 1.5,
         CropBox{0, 0, 564, 376}, BoxEdge::kRight},
        {"wide, left peeled less: the left", {0, 0, 600, 376}, true, {0, 0, 5, 0}, 36, 1.5,
         CropBox{36, 0, 600, 376}, BoxEdge::kLeft},
        {"wide, right peeled less: the right", {0, 0, 600, 376}, true, {5, 0, 0, 0}, 36, 1.5,
         CropBox{0, 0, 564, 376}, BoxEdge::kRight},
        {"wide, one past the cap", {0, 0, 600, 376}, true, {}, 35, 1.5, std::nullopt,
         BoxEdge::kRight},
        {"tall, equal peels: the bottom", {0, 0, 400, 640}, false, {}, 40, 2.0 / 3.0,
         CropBox{0, 0, 400, 600}, BoxEdge::kBottom},
        {"tall, top peeled less: the top", {0, 0, 400, 640}, false, {0, 0, 0, 3}, 40,
         2.0 / 3.0, CropBox{0, 40, 400, 640}, BoxEdge::kTop},
        {"tall, one past the cap", {0, 0, 400, 640}, false, {}, 39, 2.0 / 3.0, std::nullopt,
         BoxEdge::kBottom},
        {"called wide for a box that is not", {0, 0, 400, 640}, true, {}, 1000, 1.5,
         std::nullopt, BoxEdge::kRight},
        {"called tall for a box that is not", {0, 0, 600, 376}, false, {}, 1000, 2.0 / 3.0,
         std::nullopt, BoxEdge::kBottom},
        // A ratio so small that the target rounds to nothing.
        {"a trim that would empty the box", {0, 0, 4, 1}, true, {}, 1000, 0.1, std::nullopt,
         BoxEdge::kRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<EdgeMove> out =
            shrink_to_ratio(c.current, c.too_wide, c.peeled, c.cap, c.expected_ratio);
        ASSERT_EQ(out.has_value(), c.box.has_value());
        if (out) {
            EXPECT_EQ(edges_of(out->box), edges_of(*c.box));
            EXPECT_EQ(out->edge, c.edge);
        }
    }
}

TEST(AspectRepair, CapByMaskSafety) {
    // A 600 x 400 chosen box and a 600 x h crop, too wide for 3:2; nothing
    // was peeled, so the right edge is trimmed when the cap allows.
    struct Case {
        const char* safety;
        std::uint64_t h;
        std::optional<std::uint64_t> right;  // after the trim
    };
    // Each pair sits on the two sides of a cap. The trim is 600 - 1.5 x h: 376 rows need 36 px, 6
    // % of 600, and 375 need 37.5; 368 need 48 px, 8 %; 352 need 72 px, 12 %. Names are compared
    // by bytes, so Minimal with a capital gets the 8 % cap and not the 6 % one.
    const Case cases[] = {
        {"minimal", 376, 664},    {"minimal", 375, std::nullopt},     // 36 px
        {"nlp_safe", 368, 652},   {"nlp_safe", 367, std::nullopt},    // 48 px
        {"Minimal", 368, 652},    {"", 367, std::nullopt},            // any other value: 8 %
        {"aggressive", 352, 628}, {"aggressive", 351, std::nullopt},  // 72 px
    };
    const LumaRaster raster = flat_raster(800, 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.safety) + " " + std::to_string(c.h));
        const AspectRepairOutcome out =
            unpeeled(kChosen, {100, 100, 700, 100 + c.h}).run(raster, settings("6x9", c.safety));
        // A trim within the cap is recorded under this reason although nothing was peeled here, so
        // the reason alone does not show that a band was refused.
        EXPECT_EQ(out.record.reason, c.right ? "restored_edge_unsafe" : "repair_exceeds_cap");
        ASSERT_EQ(out.repaired.has_value(), c.right.has_value());
        if (out.repaired) {
            EXPECT_EQ(out.repaired->right, *c.right);
        }
    }
}

TEST(AspectRepair, TinyBoxesMayStillMoveOnePixel) {
    // 6 % of a 6 px high chosen box rounds to 0 px; the cap is never below 1.
    const LumaRaster raster = flat_raster(16, 16);
    // 8 x 6 is too tall for 3:2: 8 / 1.5 = 5.33 rounds to 5 rows, one fewer than now, and with
    // equal peels of zero the trim goes to the bottom edge.
    const AspectRepairOutcome out =
        unpeeled({2, 2, 10, 8}, {2, 2, 10, 8}).run(raster, settings("6x9"));
    ASSERT_TRUE(out.repaired.has_value());
    EXPECT_EQ(edges_of(*out.repaired), (Edges{2, 2, 10, 7}));
    EXPECT_EQ(out.record.beforeRatio, 1.333333);
    // Whole pixels cannot reach 1.5 here. 8 / 5 = 1.6 lies outside the tolerance that lets a crop
    // pass unrepaired, yet the move stands, so a trimmed crop is not held to that tolerance.
    EXPECT_EQ(out.record.afterRatio, 1.6);
    EXPECT_EQ(out.record.repairedEdges, (std::vector<std::string>{"bottom"}));
}

// --- Inside the refinement --------------------------------------------------

TEST(AspectRepair, RefinementReportsTheRepairedCrop) {
    // A 1000 x 600 chosen box with "aggressive": the 3 % insets leave
    // 940 x 564, which the 12 % cap lets the right edge trim to 846 x 564.
    DetectSettings s = settings("6x9", "aggressive");
    const LumaRaster raster = flat_raster(1200, 800);
    // A flat picture looks the same at either angle, so the tilted box must give the same crop
    // with its angle passed through.
    for (const double angle : {0.0, 1.5}) {
        SCOPED_TRACE(angle);
        const RefinedFrame out = refine_frame(chosen_box({100, 100, 1100, 700}, angle), raster, s);
        // Edges are reported as fractions of the 1200 x 800 raster. The trimmed width is 564 x 1.5
        // = 846, so the right edge is 130 + 846 = 976; the 94 px trim stays under the cap of 120.
        EXPECT_EQ(out.crop.left, 130.0 / 1200.0);
        EXPECT_EQ(out.crop.top, 118.0 / 800.0);
        EXPECT_EQ(out.crop.right, 976.0 / 1200.0);
        EXPECT_EQ(out.crop.bottom, 682.0 / 800.0);
        EXPECT_EQ(out.crop.angleDegrees, angle);
        const AspectRepair& r = out.aspect_repair;
        EXPECT_EQ(r.beforeRatio, 1.666667);
        EXPECT_EQ(r.afterRatio, 1.5);
        EXPECT_EQ(r.repairedEdges, (std::vector<std::string>{"right"}));
        EXPECT_EQ(r.strategy, "shrink_opposite_edge");
        // The record of the peeling is its own, whatever the repair did.
        EXPECT_TRUE(out.mask_cleanup.edges.empty());
    }
}

}  // namespace
}  // namespace kestrine
