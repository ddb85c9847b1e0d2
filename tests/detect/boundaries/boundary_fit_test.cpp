#include "detect/boundaries/boundary_fit.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"
#include "numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::box;
using testing::filled_raster;
using testing::boundary_check;
using testing::paint;

constexpr EdgePolarities kNoPolarities{0, 0, 0, 0};
constexpr EdgeSupports kFullSupports{0.75, 0.75, 0.75, 0.75};

struct Traced {
    BoundaryCheck check;
    std::vector<std::string> lines;  // the evaluation's and the rebate search's, in order
};

Traced evaluate(const FrameCandidate& seed, const LumaRaster& raster,
                const std::optional<PerforationPrior>& prior = std::nullopt,
                double max_angle = 3.0) {
    Traced t;
    BoundaryTraceSink sink;
    sink.write = [&t](std::string_view line) { t.lines.emplace_back(line); };
    sink.rebate.write = sink.write;
    t.check = fit_and_validate_boundary(seed, raster, true, kNoPolarities, prior, max_angle, 0.1,
                                        sink);
    return t;
}


}  // namespace

// Readable failures: the verdict as the trace would show its parts.
static void PrintTo(const BoundaryCheck& c, std::ostream* os) {
    *os << "(" << c.left << "," << c.top << ")-(" << c.right << "," << c.bottom
        << ") a=" << c.angle << " valid=" << c.valid << " supports=";
    if (!c.supports) {
        *os << "none";
        return;
    }
    for (double s : *c.supports) *os << s << " ";
}

namespace {

std::vector<std::string> line_heads(const std::vector<std::string>& lines) {
    std::vector<std::string> heads;
    for (const std::string& l : lines) heads.push_back(l.substr(0, l.find(':')));
    return heads;
}

PerforationPrior vertical_prior(double low, double high, double margin) {
    PerforationPrior p;
    p.vertical = true;
    p.low = low;
    p.high = high;
    p.margin = margin;
    p.scale_rows = 10.0;
    return p;
}

// A bright 0.8 rectangle [40, 160) x [30, 130) on a 0.1 ground in a
// 200 x 160 raster.
LumaRaster rectangle_raster() {
    LumaRaster r = filled_raster(200, 160, 0.1);
    paint(r, 40, 30, 160, 130, 0.8);
    return r;
}

TEST(FitAndValidateBoundary, CleanRectangleSnapsToItsEdges) {
    const LumaRaster raster = rectangle_raster();
    const FrameCandidate seed = box(42, 28, 157, 133);
    const Traced t = evaluate(seed, raster);
    EXPECT_EQ(t.check, boundary_check(kFullSupports, 40, 30, 160, 130, 0.0, true));
    EXPECT_EQ(t.lines,
              (std::vector<std::string>{
                  "fits (42,28)-(157,133) a=0.00 rebate=[0, 0, 0, 0] vouched=[false, false, "
                  "false, false] seed=[0.75, 0.75, 0.75, 0.75]: [Some((0.0, [(40.0, 28.0), "
                  "(40.0, 133.0)])), Some((0.0, [(160.0, 28.0), (160.0, 133.0)])), Some((-0.0, "
                  "[(42.0, 30.0), (157.0, 30.0)])), Some((-0.0, [(42.0, 130.0), (157.0, "
                  "130.0)]))]",
                  "rebate result (40,30)-(160,130) -> (40,30)-(160,130) polarities=[0, 0, 0, 0] "
                  "rim=[true, true, true, true]",
              }));
    // Where the lines go never changes the verdict.
    EXPECT_EQ(fit_and_validate_boundary(seed, raster, true, kNoPolarities, std::nullopt, 3.0, 0.1),
              t.check);
}

// A 300 x 240 raster showing the rectangle [60, 240) x [50, 190) of the view
// turned by `angle` (0.8 on a 0.1 ground), so the seed at angle 0 sees it
// tilted and its fits give the angle.
LumaRaster turned_rectangle(double angle) {
    LumaRaster r = filled_raster(300, 240, 0.1);
    const double cx = 149.5;
    const double cy = 119.5;
    const double c = std::cos(deg_to_rad(angle));
    const double s = std::sin(deg_to_rad(angle));
    for (std::uint64_t y = 0; y < r.height; ++y) {
        for (std::uint64_t x = 0; x < r.width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            const double dy = static_cast<double>(y) - cy;
            const double vx = cx + dx * c - dy * s;
            const double vy = cy + dx * s + dy * c;
            if (vx >= 60.0 && vx < 240.0 && vy >= 50.0 && vy < 190.0) {
                r.samples[x + r.width * y] = 0.8;
            }
        }
    }
    return r;
}

TEST(FitAndValidateBoundary, TurnedRectangleIsReangledAndRebuiltInside) {
    for (double a : {1.5, -1.5}) {
        SCOPED_TRACE(a);
        const Traced t = evaluate(box(62, 48, 237, 192), turned_rectangle(a));
        const BoundaryCheck& c = t.check;
        EXPECT_TRUE(c.valid);
        ASSERT_TRUE(c.supports.has_value());
        // Two decimals: the angle is a whole number of hundredths.
        EXPECT_NEAR(c.angle, a, 0.011);
        EXPECT_EQ(c.angle, round_half_away(c.angle * 100.0) / 100.0);
        // Rounded inward off the true edges by at most a pixel.
        EXPECT_GE(c.left, 60u);
        EXPECT_LE(c.left, 61u);
        EXPECT_GE(c.top, 50u);
        EXPECT_LE(c.top, 51u);
        EXPECT_GE(c.right, 239u);
        EXPECT_LE(c.right, 240u);
        EXPECT_GE(c.bottom, 189u);
        EXPECT_LE(c.bottom, 190u);
    }
}

// Below an angle limit of 0.125 no box is turned: the tilted fits then
// disagree with the untouched angle.
TEST(FitAndValidateBoundary, SmallAngleLimitKeepsTheSeedAngle) {
    const Traced t = evaluate(box(62, 48, 237, 192, 0.0), turned_rectangle(1.5), std::nullopt, 0.1);
    EXPECT_EQ(t.check.angle, 0.0);
    EXPECT_FALSE(t.check.valid);
}

// Only the left edge has a step: one fit says nothing about the angle, which
// stays as passed in, not even rounded; the unfitted edges keep their
// places, disagree, and their weak supports keep the box from the rebate
// search.
TEST(FitAndValidateBoundary, SingleFitKeepsTheSeedAngleExactly) {
    LumaRaster raster = filled_raster(200, 160, 0.8);
    paint(raster, 0, 0, 60, 160, 0.1);
    const Traced t = evaluate(box(62, 30, 150, 130, 0.123456), raster);
    EXPECT_EQ(t.check, boundary_check(std::nullopt, 60, 30, 150, 130, 0.123456, false));
    EXPECT_EQ(line_heads(t.lines),
              (std::vector<std::string>{"fits (62,30)-(150,130) a=0.12 rebate=[0, 0, 0, 0] "
                                        "vouched=[false, false, false, false] seed=[0.75, 0.0, "
                                        "0.0, 0.0]"}));
}

// The picture runs out to the raster's left border: the seed's left edge
// finds no step. On a vertical prior's low line (39.5, within the margin of
// the seed's 42) it snaps to 40 and passes the angle test; without the
// prior it stays at 42 and fails it, and its zero support keeps the box
// from the rebate search.
TEST(FitAndValidateBoundary, UnfittedEdgeOnThePriorLineIsVouchedFor) {
    LumaRaster raster = filled_raster(200, 160, 0.1);
    paint(raster, 0, 30, 160, 130, 0.8);
    const EdgeSupports no_left_step{0.0, 0.75, 0.75, 0.75};
    struct Case {
        const char* name;
        std::optional<PerforationPrior> prior;
        BoundaryCheck expected;
        std::size_t lines;
    };
    const Case cases[] = {
        {"on the prior line", vertical_prior(39.5, 160.0, 5.0),
         boundary_check(no_left_step, 40, 30, 160, 130, 0.0, true), 2},
        {"no prior", std::nullopt, boundary_check(std::nullopt, 42, 30, 160, 130, 0.0, false), 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Traced t = evaluate(box(42, 28, 157, 133), raster, k.prior);
        EXPECT_EQ(t.check, k.expected);
        EXPECT_EQ(t.lines.size(), k.lines);
    }
}

// A 500 x 400 raster with the box (50,50)-(450,350): 0.2 outside, 0.465
// inside, a bright band of 0.5 along the inside of the left edge (columns
// 50 to 59) and a picture that starts at 0.48 and darkens by 0.001 per
// column up to column 74. The rebate search moves the left edge to 62.
LumaRaster rebate_band_raster() {
    LumaRaster r = filled_raster(500, 400, 0.2);
    paint(r, 50, 50, 450, 350, 0.465);
    paint(r, 50, 50, 60, 350, 0.5);
    for (std::uint64_t c = 60; c < 75; ++c) paint(r, c, 50, c + 1, 350, 0.48 - 0.001 * (c - 60.0));
    return r;
}

// The trimmed box is evaluated once more, with a +1 polarity on its left
// edge: that fit looks only 5 pixels around 62 and finds the band's inner
// border at 60. The re-evaluation's verdict is the result.
TEST(FitAndValidateBoundary, TrimmedBoxIsEvaluatedAgainWithTheRebatePolarities) {
    const Traced t = evaluate(box(50, 50, 450, 350), rebate_band_raster());
    // The left support: a step of 0.02 to 0.025 across the band's inner
    // border, against 0.04 for a full one, at three quarters.
    ASSERT_TRUE(t.check.supports.has_value());
    EXPECT_NEAR((*t.check.supports)[kEdgeLeft], 0.5875, 1e-12);
    BoundaryCheck rest = t.check;
    rest.supports.reset();
    EXPECT_EQ(rest, boundary_check(std::nullopt, 60, 50, 450, 350, 0.0, true));
    EXPECT_EQ((*t.check.supports)[kEdgeRight], 0.75);
    ASSERT_EQ(t.lines.size(), 9u);
    EXPECT_EQ(t.lines[0].rfind("fits (50,50)-(450,350) a=0.00 rebate=[0, 0, 0, 0] ", 0), 0u);
    EXPECT_EQ(t.lines[7].rfind("rebate result (50,50)-(450,350) -> (62,50)-(450,350) ", 0), 0u);
    EXPECT_EQ(t.lines[8].rfind("fits (62,50)-(450,350) a=0.00 rebate=[1, 0, 0, 0] vouched=[false, "
                               "false, false, false] seed=[0.64, 0.75, 0.75, 0.75]: [Some((0.0, "
                               "[(60.0, 50.0), (60.0, 350.0)])), ",
                               0),
              0u);
}

// The same raster with the ground below the box bright (0.9) from column 50
// to `bright_end` and like the picture beyond: the bottom edge's step runs
// along too little of it for a fit, so the fits disagree. Its seed support
// is the share of the edge with the step: 0.68 sends the box to the rebate
// search all the same, and the trimmed box's re-evaluation decides alone;
// 0.36 does not.
TEST(FitAndValidateBoundary, DisagreeingFitsGoToTheRebateSearchOnlyOnStrongSeedSupports) {
    struct Case {
        std::uint64_t bright_end;
        BoundaryCheck expected;
        std::size_t fits_lines;
        std::size_t lines;
    };
    const Case cases[] = {
        {310, boundary_check(std::nullopt, 60, 50, 450, 350, 0.0, false), 2, 9},
        {200, boundary_check(std::nullopt, 50, 50, 450, 350, 0.0, false), 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bright_end);
        LumaRaster raster = rebate_band_raster();
        paint(raster, 50, 350, k.bright_end, 400, 0.9);
        paint(raster, k.bright_end, 350, 450, 400, 0.465);
        const Traced t = evaluate(box(50, 50, 450, 350), raster);
        EXPECT_EQ(t.check, k.expected);
        ASSERT_EQ(t.lines.size(), k.lines);
        std::size_t fits_lines = 0;
        for (const std::string& l : t.lines) fits_lines += l.rfind("fits ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(fits_lines, k.fits_lines);
    }
}

// A flat band of 0.9, 37 pixels deep, inside the left edge of a 0.8
// picture: too deep for the rebate search to see its end, it is a mask ring.
// With a film base of 1.0 known, a band darker than the base is unexposed
// film and no ring.
TEST(FitAndValidateBoundary, MaskRingMakesTheBoxInvalid) {
    LumaRaster raster = filled_raster(500, 400, 0.1);
    paint(raster, 50, 50, 450, 350, 0.8);
    paint(raster, 50, 50, 87, 350, 0.9);
    PerforationPrior far_lines;  // vouches for nothing
    far_lines.vertical = false;
    far_lines.low = 0.0;
    far_lines.high = 1000.0;
    far_lines.margin = 1.0;
    far_lines.scale_rows = 10.0;
    far_lines.base = 1.0;
    struct Case {
        const char* name;
        std::optional<PerforationPrior> prior;
        bool valid;
        std::size_t lines;
    };
    const Case cases[] = {
        {"no base", std::nullopt, false, 3},
        {"base 1.0", far_lines, true, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Traced t = evaluate(box(50, 50, 450, 350), raster, k.prior);
        EXPECT_EQ(t.check, boundary_check(kFullSupports, 50, 50, 450, 350, 0.0, k.valid));
        ASSERT_EQ(t.lines.size(), k.lines);
        if (!k.valid) {
            EXPECT_EQ(t.lines.back(), "mask ring (50,50)-(450,350) -> invalid");
        }
    }
}

// A textured bright border (rows alternating 0.8 and 0.98, 20 pixels deep)
// inside the left edge of a 0.5 picture; with a dark line of 0.05 behind it
// the box ends on a mount's border and is invalid, without a trace line of
// its own.
TEST(FitAndValidateBoundary, DarkRingMakesTheBoxInvalid) {
    for (bool dark_line : {true, false}) {
        SCOPED_TRACE(dark_line);
        LumaRaster raster = filled_raster(500, 400, 0.1);
        paint(raster, 50, 50, 450, 350, 0.5);
        for (std::uint64_t y = 50; y < 350; ++y) {
            paint(raster, 50, y, 70, y + 1, y % 2 ? 0.8 : 0.98);
        }
        if (dark_line) paint(raster, 70, 50, 72, 350, 0.05);
        const Traced t = evaluate(box(50, 50, 450, 350), raster);
        EXPECT_EQ(t.check, boundary_check(kFullSupports, 50, 50, 450, 350, 0.0, !dark_line));
        EXPECT_EQ(t.lines.size(), 2u);
    }
}

// The seed's left edge at 50 lies in even picture and has no fit; the prior
// vouches for it and the box is rebuilt on its line at 42. Fitted again
// there, the edge finds the bright border that starts at `border` (outside
// the seed's window): 5 pixels away is too far, 4 is not.
TEST(FitAndValidateBoundary, RecheckRejectsAnEdgeThatFitsAwayFromTheBox) {
    struct Case {
        std::uint64_t border;
        bool valid;
        std::optional<std::string> recheck_line;
    };
    const Case cases[] = {
        {37, false, "recheck (42,30)-(160,130) edge 0: fitted 37.0 vs 42 angle 0.00 -> invalid"},
        {38, true, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.border);
        LumaRaster raster = filled_raster(200, 160, 0.1);
        paint(raster, 0, 30, 160, 130, 0.95);
        paint(raster, k.border, 30, 160, 130, 0.5);
        const Traced t =
            evaluate(box(50, 28, 157, 133), raster, vertical_prior(42.0, 1000.0, 10.0));
        EXPECT_EQ(t.check,
                  boundary_check(EdgeSupports{0.0, 0.75, 0.75, 0.75}, 42, 30, 160, 130, 0.0, k.valid));
        ASSERT_EQ(t.lines.size(), k.recheck_line ? 3u : 2u);
        if (k.recheck_line) {
            EXPECT_EQ(t.lines.back(), *k.recheck_line);
        }
    }
}

// A seed box reaching the raster's right border, where no step is found:
// the edge stays at 200, a corner falls outside, and the box carries no
// supports.
TEST(FitAndValidateBoundary, BoxOutsideTheRasterCarriesNoSupports) {
    LumaRaster raster = filled_raster(200, 160, 0.1);
    paint(raster, 40, 30, 200, 130, 0.8);
    const Traced t = evaluate(box(42, 28, 200, 133), raster);
    EXPECT_EQ(t.check, boundary_check(std::nullopt, 40, 30, 200, 130, 0.0, false));
    EXPECT_EQ(t.lines.size(), 1u);
}

// A seed box 7 pixels wide with a single step inside it, 3 pixels from its
// left edge: it lies within both side edges' search windows, so the left and
// the right edge fit the same line and the rebuilt box has no width (or,
// with a step that leans, its left edge lies beyond its right). Such a
// rebuild is a failed fit: the verdict keeps the seed's box and angle.
TEST(FitAndValidateBoundary, SideEdgesFittedOntoOneLineLeaveTheSeedStanding) {
    struct Case {
        const char* name;
        std::uint64_t lower_step;  // the step's column below row 30 (13 above)
        std::string fits;          // the fits of the left and right edges
    };
    const Case cases[] = {
        {"upright step", 13,
         "Some((0.0, [(13.0, 10.0), (13.0, 50.0)])), Some((0.0, [(13.0, 10.0), (13.0, 50.0)]))"},
        {"leaning step", 14,
         "Some((2.39, [(13.0, 10.0), (14.0, 50.0)])), Some((2.39, [(13.0, 10.0), (14.0, 50.0)]))"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LumaRaster raster = filled_raster(40, 60, 0.2);
        paint(raster, 13, 0, 40, 30, 0.8);
        paint(raster, k.lower_step, 30, 40, 60, 0.8);
        const FrameCandidate seed = box(10, 10, 17, 50, 0.5);
        const Traced t = evaluate(seed, raster);
        ASSERT_EQ(t.lines.size(), 1u);
        EXPECT_NE(t.lines[0].find(k.fits), std::string::npos) << t.lines[0];
        EXPECT_EQ(t.check, boundary_check(std::nullopt, 10, 10, 17, 50, 0.5, false));
    }
}

}  // namespace
}  // namespace kestrine
