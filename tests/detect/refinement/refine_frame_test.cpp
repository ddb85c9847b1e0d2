/*
 * Runs refine_frame, and the steps base_insets, apply_insets and crop_fractions by themselves, on
 * synthetic rasters and compares the crop with boxes worked out by hand in pixels. A case builds
 * its settings with Inputs and its chosen box with candidate, and expect_crop turns the expected
 * pixels into fractions of the raster. Flat rasters hold no mask, so there the crop shows the
 * configured insets; one painted scene shows the auto mode's mask search. The rest covers
 * degenerate boxes, which must still give a crop of at least one pixel, and the records returned
 * beside the crop.
 */
#include "detect/refinement/refine_frame.hpp"

#include "detect/refinement/cleanup_scenes.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace kestrine {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in CropBox's own
// namespace; inside the unnamed namespace below it would not be found, and a failed comparison
// would not print the four edges.
void PrintTo(const CropBox& b, std::ostream* os) {
    *os << "(" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::painted_raster;

LumaRaster flat_raster(std::uint64_t width, std::uint64_t height) {
    return test_support::flat_raster(width, height, 0.5);
}

FrameCandidate candidate(const CropBox& box, double angle) {
    return testing::chosen_box(box, angle);
}

// The settings that the refinement reads; "inside_image" with "minimal" and
// nothing else set by default. The format is one whose crops the aspect
// repair leaves as they are, so the crops show the insets alone.
struct Inputs {
    DetectSettings s;
    Inputs() {
        s.format = "6x12";
        s.target = "inside_image";
    }
    // The setters return a reference to the same object, so a chain such as
    // Inputs().mode("pixels").pixels(5.0) is copied into the case table before the temporary dies.
    Inputs& target(std::string v) { s.target = std::move(v); return *this; }
    Inputs& mode(std::string v) { s.insetMode = std::move(v); return *this; }
    Inputs& pixels(double v) { s.insetPixels = v; return *this; }
    // A value of 0 counts as set: the box is then kept, whereas without a call to this setter
    // maskSafety picks 1, 2 or 3 %.
    Inputs& percent(double v) { s.insetPercent = v; return *this; }
    Inputs& safety(std::string v) { s.maskSafety = std::move(v); return *this; }
};

// The comparison is exact, with no tolerance. It holds because both sides divide a whole pixel
// position by the raster's size once; a crop rounded or scaled in some other way can differ in the
// last bit.
void expect_crop(const NormalizedCrop& crop, const CropBox& px, std::uint64_t width,
                 std::uint64_t height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    EXPECT_EQ(crop.left, static_cast<double>(px.left) / w);
    EXPECT_EQ(crop.top, static_cast<double>(px.top) / h);
    EXPECT_EQ(crop.right, static_cast<double>(px.right) / w);
    EXPECT_EQ(crop.bottom, static_cast<double>(px.bottom) / h);
}

// A 1000 x 600 chosen box inside a 1200 x 800 raster.
const CropBox kBox{100, 100, 1100, 700};
constexpr std::uint64_t kW = 1200;
constexpr std::uint64_t kH = 800;

// The angle is not part of a case, since the same expected box must come out at each angle tried.
struct InsetCase {
    const char* name;
    Inputs in;
    CropBox expected;
};

// A percentage applies to each axis by its own length: 4 % of 1000 x 600 is 40 and 24 px. The
// moved edge is rounded, not the inset: 0.75 % is 7.5 px, so the left edge goes to 92.5 and
// becomes 93, while the right one goes to 1107.5 and becomes 1108. Rounding the inset to 8 first
// would give 92 on the left.
TEST(RefineFrame, InsetsByTargetAndSettings) {
    const InsetCase cases[] = {
        {"rebate grows 4 %", Inputs().target("rebate"), {60, 76, 1140, 724}},
        {"sprockets grows 8 %, pixels mode ignored",
         Inputs().target("sprockets").mode("pixels").pixels(5.0), {20, 52, 1180, 748}},
        {"thin_border grows 0.75 %, halves away from zero", Inputs().target("thin_border"),
         {93, 96, 1108, 705}},
        {"inside minimal 1 %", Inputs(), {110, 106, 1090, 694}},
        {"inside nlp_safe 2 %", Inputs().safety("nlp_safe"), {120, 112, 1080, 688}},
        {"inside aggressive 3 %", Inputs().safety("aggressive"), {130, 118, 1070, 682}},
        {"maskSafety compared by bytes", Inputs().safety("Aggressive"), {110, 106, 1090, 694}},
        {"insetPercent wins over maskSafety", Inputs().percent(5.0).safety("aggressive"),
         {150, 130, 1050, 670}},
        {"insetPercent half pixel rounds away from zero", Inputs().percent(1.25),
         {113, 108, 1088, 693}},
        {"negative insetPercent widens", Inputs().percent(-2.0), {80, 88, 1120, 712}},
        {"insetPercent 0 keeps the box", Inputs().percent(0.0), kBox},
        {"pixels without insetPixels insets 30", Inputs().mode("pixels"), {130, 130, 1070, 670}},
        {"negative insetPixels insets 0", Inputs().mode("pixels").pixels(-5.0), kBox},
        {"pixels wins over insetPercent", Inputs().mode("pixels").pixels(12.0).percent(5.0),
         {112, 112, 1088, 688}},
        {"insetMode compared by bytes", Inputs().mode("Pixels").pixels(12.0).percent(5.0),
         {150, 130, 1050, 670}},
        {"unknown target of twelve characters 1 %", Inputs().target("inside_imagE").percent(5.0),
         {110, 106, 1090, 694}},
        {"empty target 1 %", Inputs().target("").mode("auto"), {110, 106, 1090, 694}},
        // A flat scan shows no mask: the cleanup's smallest inset, 3 px for a
        // box whose shorter side exceeds 540 px.
        {"auto on a flat scan", Inputs().mode("auto").percent(5.0), {103, 103, 1097, 697}},
    };
    const LumaRaster raster = flat_raster(kW, kH);
    // The middle angle is negative zero, which compares equal to 0.0; the signbit check below is
    // what notices a lost sign.
    for (const double angle : {1.75, -0.0, -3.125}) {
        for (const InsetCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at angle " + std::to_string(angle));
            const RefinedFrame out = refine_frame(candidate(kBox, angle), raster, c.in.s);
            expect_crop(out.crop, c.expected, kW, kH);
            EXPECT_EQ(out.crop.angleDegrees, angle);
            EXPECT_EQ(std::signbit(out.crop.angleDegrees), std::signbit(angle));
        }
    }
}

TEST(RefineFrame, GrowthStopsAtTheRasterBorder) {
    // The caps are the raster's width and height themselves.
    const LumaRaster raster = flat_raster(1040, 640);
    // Even the smallest growth crosses all four borders: 0.75 % of 1030 x 634 is about 7.7 and 4.8
    // px, more than the 5 and 3 px left free around the box.
    for (const char* target : {"rebate", "sprockets", "thin_border"}) {
        SCOPED_TRACE(target);
        const RefinedFrame out = refine_frame(candidate({5, 3, 1035, 637}, 0.0), raster,
                                              Inputs().target(target).s);
        expect_crop(out.crop, {0, 0, 1040, 640}, 1040, 640);
    }
}

// Asks base_insets directly, because the cleanup that follows in refine_frame hides the starting
// value. The 5 % set here would give 50 and 30 px, so a result of 2 also shows that auto mode does
// not read insetPercent.
TEST(RefineFrame, AutoModeStartsFromTwoPixels) {
    const AxisInsets a = base_insets(candidate(kBox, 0.0), Inputs().mode("auto").percent(5.0).s);
    EXPECT_EQ(a.x, 2.0);
    EXPECT_EQ(a.y, 2.0);
}

TEST(RefineFrame, AutoModeMovesEachEdgePastItsOwnMask) {
    // Dark film rising into a flat picture 1, 2, 0 and 3 px inside the left,
    // top, right and bottom edges of a 200 px square box.
    const CropBox box{100, 50, 300, 250};
    const LumaRaster raster = painted_raster(400, 300, [&](std::int64_t x, std::int64_t y) {
        // The four depths differ so that swapped edges would show: bright columns run from 101 to
        // 299 and bright rows from 52 to 246.
        return x >= 101 && x < 300 && y >= 52 && y < 247 ? 0.7 : 0.05;
    });
    const RefinedFrame out = refine_frame(candidate(box, 0.0), raster, Inputs().mode("auto").s);
    // Each edge ends two pixels past its mask: 100 + 1 + 2 = 103, 50 + 2 + 2 = 54, 300 - 0 - 2 =
    // 298 and 250 - 3 - 2 = 245.
    expect_crop(out.crop, {103, 54, 298, 245}, 400, 300);
    EXPECT_TRUE(out.mask_cleanup.edges.empty());
}

// Insets that meet or cross must not produce an inverted crop: the axis keeps
// the one pixel at the chosen box's centre, inside the raster.
TEST(RefineFrame, InsetsPastHalfTheBoxKeepOnePixel) {
    struct Case {
        const char* name;
        Inputs in;
        CropBox chosen;
        CropBox expected;
    };
    // Columns 100 to 1099 have two middle ones, 599 and 600, and the lower is kept; for the rows
    // 100 to 699 it is 399.
    const CropBox centre{599, 399, 600, 400};
    // Infinite and huge positions do not fit an integer, and converting them is undefined in C++,
    // so they have to be limited while they are still doubles. At 49.9 % the insets are 499 and
    // 299.4 px, which leaves 599 to 601 and, after rounding, 399 to 401: a valid box that must not
    // collapse to one pixel. In the last case just the x axis is replaced, while y keeps its usual
    // 6 px inset.
    const Case cases[] = {
        {"huge insetPixels", Inputs().mode("pixels").pixels(1e300), kBox, centre},
        {"infinite insetPixels", Inputs().mode("pixels").pixels(kInf), kBox, centre},
        {"insetPixels not a number insets 0", Inputs().mode("pixels").pixels(std::nan("")), kBox,
         kBox},
        {"edges meet at half the box", Inputs().percent(50.0), kBox, centre},
        {"just under half keeps its own edges", Inputs().percent(49.9), kBox,
         {599, 399, 601, 401}},
        {"insetPercent overflowing to infinity", Inputs().percent(1e308), kBox, centre},
        {"huge negative insetPercent takes the raster", Inputs().percent(-1e308), kBox,
         {0, 0, kW, kH}},
        {"empty chosen box", Inputs().target("rebate"), {500, 300, 500, 300},
         {500, 300, 501, 301}},
        {"inverted chosen box", Inputs(), {700, 500, 600, 400}, {700, 500, 701, 501}},
        {"chosen box past the right border", Inputs(), {1300, 100, 1400, 700},
         {1199, 106, 1200, 694}},
    };
    const LumaRaster raster = flat_raster(kW, kH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RefinedFrame out = refine_frame(candidate(c.chosen, 0.5), raster, c.in.s);
        expect_crop(out.crop, c.expected, kW, kH);
        EXPECT_LT(out.crop.left, out.crop.right);
        EXPECT_LT(out.crop.top, out.crop.bottom);
        // The ratio divides the crop's sides, so this holds as long as an empty or inverted chosen
        // box still yields a height of one pixel.
        EXPECT_TRUE(std::isfinite(out.aspect_repair.beforeRatio));
    }
}

// The insets are given as left, top, right, bottom. With a huge left inset the right edge stays at
// 1100, yet the kept column is the middle of the chosen box, not a point between the moved edges,
// and the y axis is untouched.
TEST(ApplyInsets, UnevenInsetsThatCrossKeepTheChosenCentre) {
    const FrameCandidate chosen = candidate(kBox, 0.0);
    // As a double this literal is 2^64, one more than the largest std::uint64_t, so it cannot be
    // converted back to that type.
    const double huge = 18446744073709551615.0;  // the largest cleanup inset
    EXPECT_EQ(apply_insets(chosen, {huge, 0.0, 0.0, 0.0}, kW, kH), (CropBox{599, 100, 600, 700}));
    EXPECT_EQ(apply_insets(chosen, {0.0, 0.0, 0.0, huge}, kW, kH), (CropBox{100, 399, 1100, 400}));
    // Edges one pixel apart are a valid box and stay where they are.
    EXPECT_EQ(apply_insets(chosen, {700.0, 0.0, 299.0, 0.0}, kW, kH),
              (CropBox{800, 100, 801, 700}));
}

// A later stage may hand back a box that is inverted or outside the raster;
// the reported crop still covers at least one pixel.
TEST(CropFractions, BoxesFromLaterStagesNeverInvert) {
    const FrameCandidate chosen = candidate(kBox, -2.0);
    struct Case {
        CropBox box;
        CropBox expected;
    };
    // In order: x inverted, x wholly right of the raster, y wholly below it, and a valid box that
    // passes unchanged. The replacement pixel comes from the chosen box, since the bad axis gives
    // no usable centre, and the other axis keeps its edges.
    const Case cases[] = {
        {{700, 100, 300, 700}, {599, 100, 600, 700}},
        {{1250, 100, 1300, 700}, {599, 100, 600, 700}},
        {{100, 900, 1100, 950}, {100, 399, 1100, 400}},
        {{110, 106, 1090, 694}, {110, 106, 1090, 694}},
    };
    for (const Case& c : cases) {
        const NormalizedCrop crop = crop_fractions(c.box, chosen, kW, kH);
        expect_crop(crop, c.expected, kW, kH);
        EXPECT_EQ(crop.angleDegrees, -2.0);
    }
}

TEST(RefineFrame, RecordsOfABorderTarget) {
    DetectSettings s = Inputs().target("rebate").safety("nlp_safe").s;
    // Replaces the 6x12 set by Inputs, so that the format in the record is seen to come from the
    // settings.
    s.format = "6x7";
    const RefinedFrame out = refine_frame(candidate(kBox, 0.0), flat_raster(kW, kH), s);

    EXPECT_EQ(out.mask_cleanup.maskSafety, "nlp_safe");
    EXPECT_TRUE(out.mask_cleanup.edges.empty());
    const EdgePixels& moved = out.mask_cleanup.extraPixels;
    EXPECT_EQ(moved.left + moved.top + moved.right + moved.bottom, 0u);
    // 80 and 48 are 8 % of the chosen box's 1000 x 600, not of the grown crop.
    EXPECT_EQ(out.mask_cleanup.maxExtraPixels.x, 80u);
    EXPECT_EQ(out.mask_cleanup.maxExtraPixels.y, 48u);

    // The ratio is the crop's (1080 x 648), not the chosen box's.
    const AspectRepair& ar = out.aspect_repair;
    EXPECT_FALSE(ar.enabled);
    EXPECT_EQ(ar.format, "6x7");
    EXPECT_FALSE(ar.expectedRatio.has_value());
    // 1080 / 648 is 1.666..., reported with six decimals; hence the exact comparison with
    // 1.666667.
    EXPECT_EQ(ar.beforeRatio, 1.666667);
    EXPECT_EQ(ar.afterRatio, 1.666667);
    EXPECT_TRUE(ar.repairedEdges.empty());
    EXPECT_EQ(ar.strategy, "none");
    EXPECT_EQ(ar.reason, "target_not_inside_image");
}

}  // namespace
}  // namespace kestrine
