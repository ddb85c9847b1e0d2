#include "detect/boundaries/boundary_reangle.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kestrine {
namespace {

using testing::box;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A fit whose only meaningful field is its angle.
std::optional<EdgeFit> tilted(double angle) { return EdgeFit{angle, {0.0, 0.0}, {0.0, 0.0}}; }

TEST(ReangleFromFits, MeanOfTheExtremeFitsRoundedToHundredths) {
    struct Case {
        const char* name;
        EdgeFits fits;
        double seed;
        double max_angle;
        double angle;
        double delta;
    };
    const Case cases[] = {
        {"extremes around the seed", {tilted(-0.8), tilted(0.3), std::nullopt, std::nullopt},
         1.0, 1.5, 0.75, -0.25},
        {"middle fits ignored", {tilted(-0.4), tilted(0.9), tilted(0.1), std::nullopt}, 0.0,
         3.0, 0.25, 0.25},
        {"clamped to the limit", {tilted(1.0), tilted(1.2), std::nullopt, std::nullopt}, 1.0,
         1.5, 1.5, 0.5},
        {"clamped below", {std::nullopt, std::nullopt, tilted(-3.0), tilted(-2.0)}, 0.0, 2.0,
         -2.0, -2.0},
        // 0.125 is a tie at two decimals; it rounds away from zero, not to
        // even.
        {"tie rounds away", {tilted(0.125), tilted(0.125), std::nullopt, std::nullopt}, 0.0,
         3.0, 0.13, 0.13},
        {"negative tie rounds away", {tilted(-0.125), tilted(-0.125), std::nullopt, std::nullopt},
         0.0, 3.0, -0.13, -0.13},
        {"limit of exactly 0.125", {tilted(0.05), tilted(0.05), std::nullopt, std::nullopt}, 0.0,
         0.125, 0.05, 0.05},
        // The seed angle itself is kept unrounded when nothing changes it.
        {"one fit", {tilted(0.7), std::nullopt, std::nullopt, std::nullopt}, 0.123456, 3.0,
         0.123456, 0.0},
        {"no fit", {}, -0.987654, 3.0, -0.987654, 0.0},
        {"limit below 0.125", {tilted(0.5), tilted(0.5), tilted(0.5), tilted(0.5)}, 0.123456, 0.1,
         0.123456, 0.0},
        {"limit not a number", {tilted(0.5), tilted(0.5), std::nullopt, std::nullopt}, 0.123456,
         kNaN, 0.123456, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Reangle r = reangle_from_fits(k.fits, k.seed, k.max_angle);
        EXPECT_EQ(r.angle, k.angle);
        EXPECT_EQ(r.delta, k.delta);
    }
}

// Fits of +0 and -0 degrees: which zero the extremes keep decides the sign
// of a new angle of 0, and it must not depend on how the compiler arranges
// the comparisons. The first of equal angles is kept; an angle that is not a
// number counts as a fit but takes no part in the extremes.
TEST(ReangleFromFits, FirstOfEqualZerosDecidesTheSign) {
    struct Case {
        const char* name;
        EdgeFits fits;
        bool negative;
    };
    const Case cases[] = {
        {"-0 first", {tilted(-0.0), tilted(0.0), std::nullopt, std::nullopt}, true},
        {"+0 first", {tilted(0.0), tilted(-0.0), std::nullopt, std::nullopt}, false},
        {"-0 first, after a fit that is not a number",
         {tilted(kNaN), std::nullopt, tilted(-0.0), tilted(0.0)}, true},
        {"+0 first, after a fit that is not a number",
         {tilted(kNaN), tilted(0.0), tilted(-0.0), std::nullopt}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A seed of -0: (-0 + -0) / 2 + -0 is -0, while any +0 among the
        // extremes makes the sum +0.
        const Reangle r = reangle_from_fits(k.fits, -0.0, 3.0);
        EXPECT_EQ(r.angle, 0.0);
        EXPECT_EQ(std::signbit(r.angle), k.negative);
    }
}

// Fitted lines of the edges of the box (50,30)-(150,130) in a 200 x 160
// raster (centre 99.5, 79.5).
EdgeFits fits_at(double left, double right, double top, double bottom) {
    return {EdgeFit{0.0, {left, 30.0}, {left, 130.0}}, EdgeFit{0.0, {right, 30.0}, {right, 130.0}},
            EdgeFit{0.0, {50.0, top}, {150.0, top}}, EdgeFit{0.0, {50.0, bottom}, {150.0, bottom}}};
}

void expect_box(const FrameCandidate& c, std::uint64_t l, std::uint64_t t, std::uint64_t r,
                std::uint64_t b) {
    EXPECT_EQ(c.left, l);
    EXPECT_EQ(c.top, t);
    EXPECT_EQ(c.right, r);
    EXPECT_EQ(c.bottom, b);
}

TEST(RebuildBox, FittedEdgesGoInwardToTheInnerEndOfTheirLines) {
    const FrameCandidate seed = box(50, 30, 150, 130);
    // Slightly tilted lines: the inner end of each is taken, rounded inward.
    const EdgeFits fits = {EdgeFit{0.3, {40.2, 30.0}, {40.7, 130.0}},
                           EdgeFit{0.3, {160.3, 30.0}, {159.8, 130.0}},
                           EdgeFit{0.3, {50.0, 29.5}, {150.0, 30.5}},
                           EdgeFit{0.3, {50.0, 131.2}, {150.0, 130.9}}};
    struct Case {
        const char* name;
        bool hold_near_seed;
        std::uint64_t l, t, r, b;
    };
    const Case cases[] = {
        {"free", false, 41, 31, 159, 130},
        // Left and right lie more than 4 pixels outside the seed box and are
        // pulled back to 4 outside; top and bottom are inside it.
        {"held near the seed", true, 46, 31, 154, 130},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const FrameCandidate c =
            rebuild_box(seed, {0.4, 0.0}, fits, {}, std::nullopt, 200, 160, k.hold_near_seed);
        expect_box(c, k.l, k.t, k.r, k.b);
        EXPECT_EQ(c.angle, 0.4);
        EXPECT_EQ(c.confidence, seed.confidence);
    }
}

// Turned by one more degree about (99.5, 79.5), the vertical line x = 40
// runs from x' = 40.873 (row 30) to 39.128 (row 130), so the box's left edge
// is at 41; the line x = 160 from 160.855 to 159.109 gives 159; the row
// y = 30 from y' = 29.144 (column 50) to 30.889 (column 150) gives 31; the
// row y = 130 from 129.128 to 130.874 gives 129.
TEST(RebuildBox, FitsAreTurnedIntoTheNewView) {
    const FrameCandidate c = rebuild_box(box(50, 30, 150, 130), {1.0, 1.0},
                                         fits_at(40.0, 160.0, 30.0, 130.0), {}, std::nullopt, 200,
                                         160, false);
    expect_box(c, 41, 31, 159, 129);
    EXPECT_EQ(c.angle, 1.0);
}

TEST(RebuildBox, UnfittedEdgesSnapToVouchedPriorLinesOrStay) {
    PerforationPrior vertical;
    vertical.vertical = true;
    vertical.low = 39.5;
    vertical.high = 160.5;
    vertical.margin = 12.0;
    PerforationPrior horizontal = vertical;
    horizontal.vertical = false;
    horizontal.low = 20.5;
    horizontal.high = 140.4;
    const EdgeFits none{};
    struct Case {
        const char* name;
        PerforationPrior prior;
        EdgeFlags vouched;
        std::uint64_t l, t, r, b;
    };
    const Case cases[] = {
        // Lines rounded half away from zero.
        {"vertical, vouched", vertical, {true, true, false, false}, 40, 30, 161, 130},
        {"vertical, left only", vertical, {true, false, false, false}, 40, 30, 150, 130},
        {"horizontal, vouched", horizontal, {false, false, true, true}, 50, 21, 150, 140},
        {"not vouched", vertical, {false, false, false, false}, 50, 30, 150, 130},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const FrameCandidate c = rebuild_box(box(50, 30, 150, 130), {0.0, 0.0}, none, k.vouched,
                                             k.prior, 200, 160, false);
        expect_box(c, k.l, k.t, k.r, k.b);
    }
    // A fitted edge follows its fit even when vouched for.
    const FrameCandidate fitted =
        rebuild_box(box(50, 30, 150, 130), {0.0, 0.0}, fits_at(45.0, 155.0, 35.0, 125.0),
                    {true, true, false, false}, vertical, 200, 160, false);
    expect_box(fitted, 45, 35, 155, 125);
}

TEST(RebuildBox, NegativeEdgesBecomeZero) {
    const FrameCandidate c = rebuild_box(box(2, 3, 150, 130), {0.0, 0.0},
                                         fits_at(-3.2, 160.0, -0.5, 130.0), {}, std::nullopt, 200,
                                         160, false);
    expect_box(c, 0, 0, 160, 130);
}

TEST(BoxFitsRaster, CornersInsideAndMoreThanFourPixelsEachWay) {
    struct Case {
        const char* name;
        FrameCandidate box;
        bool fits;
    };
    const Case cases[] = {
        {"last pixels", box(0, 0, 199, 159), true},
        // An edge on the raster's far border puts a corner outside.
        {"right on the border", box(0, 0, 200, 159), false},
        {"bottom on the border", box(0, 0, 199, 160), false},
        {"5 wide", box(10, 10, 15, 50), true},
        {"4 wide", box(10, 10, 14, 50), false},
        {"4 high", box(10, 10, 50, 14), false},
        {"inverted", box(50, 10, 10, 50), false},
        {"turned, inside", box(20, 20, 180, 140, 2.0), true},
        {"turned, corners out", box(0, 0, 199, 159, 2.0), false},
        {"turned the other way", box(0, 0, 199, 159, -2.0), false},
        {"angle not a number", box(20, 20, 180, 140, std::nan("")), false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(box_fits_raster(k.box, 200, 160), k.fits) << k.name;
    }
}

TEST(EdgesAgree, FitsWithinOneDegreeOfTheTurnOrVouchedForWithoutAFit) {
    struct Case {
        const char* name;
        EdgeFits fits;
        EdgeFlags vouched;
        double delta;
        bool agree;
    };
    const Case cases[] = {
        {"all near", {tilted(0.2), tilted(0.1), tilted(-0.3), tilted(0.0)}, {}, 0.0, true},
        // Measured against the turn, not against 0.
        {"one degree off the turn", {tilted(0.75), tilted(-0.25), tilted(-0.25), tilted(-0.25)},
         {}, -0.25, true},
        {"beyond a degree", {tilted(0.76), tilted(-0.25), tilted(-0.25), tilted(-0.25)}, {}, -0.25,
         false},
        {"not a number", {tilted(kNaN), tilted(0.0), tilted(0.0), tilted(0.0)}, {}, 0.0, false},
        {"absent, vouched", {std::nullopt, tilted(0.0), tilted(0.0), tilted(0.0)},
         {true, false, false, false}, 0.0, true},
        {"absent, not vouched", {tilted(0.0), tilted(0.0), tilted(0.0), std::nullopt},
         {true, true, true, false}, 0.0, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(edges_agree(k.fits, k.vouched, k.delta), k.agree) << k.name;
    }
}

}  // namespace
}  // namespace kestrine
