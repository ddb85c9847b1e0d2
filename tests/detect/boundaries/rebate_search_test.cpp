#include "detect/boundaries/rebate_search.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::box;
using testing::filled_raster;
using testing::paint;

struct Traced {
    RebateResult result;
    std::vector<std::string> lines;
};

Traced run_traced(const FrameCandidate& c, const LumaRaster& raster, const EdgeFlags& overlong,
                  std::optional<double> base, bool every_depth) {
    Traced t;
    RebateTraceSink sink;
    sink.write = [&t](std::string_view line) { t.lines.emplace_back(line); };
    sink.every_depth = every_depth;
    t.result = find_rebate(c, raster, overlong, base, sink);
    return t;
}

void expect_same_box(const FrameCandidate& a, const FrameCandidate& b) {
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.bottom, b.bottom);
}

// The search without tracing, checked against both traced forms: tracing
// every depth measures depths that are otherwise passed over, and that must
// never change which depth is chosen.
RebateResult search(const FrameCandidate& c, const LumaRaster& raster, EdgeFlags overlong = {},
                    std::optional<double> base = std::nullopt) {
    const RebateResult plain = find_rebate(c, raster, overlong, base, RebateTraceSink{});
    for (bool every_depth : {false, true}) {
        const Traced t = run_traced(c, raster, overlong, base, every_depth);
        expect_same_box(t.result.candidate, plain.candidate);
        EXPECT_EQ(t.result.polarities, plain.polarities) << every_depth;
    }
    return plain;
}

// A 500 x 400 raster with the box (50,50)-(450,350): `outside` around the
// box, `picture` inside it.
LumaRaster framed(double outside, double picture) {
    LumaRaster r = filled_raster(500, 400, outside);
    paint(r, 50, 50, 450, 350, picture);
    return r;
}

const FrameCandidate kBox = box(50, 50, 450, 350);

// A 10-pixel band of 0.5 inside the left edge in front of a picture that
// starts at 0.48 and darkens by 0.001 per column for 15 columns: the step
// 3 + 3 pixels across grows from 0.020 at depth 7 to 0.025 at depth 12, and
// inside the picture it is only 0.006.
LumaRaster graded_band_raster() {
    LumaRaster r = framed(0.2, 0.465);
    paint(r, 50, 50, 60, 350, 0.5);
    for (std::uint64_t c = 60; c < 75; ++c) paint(r, c, 50, c + 1, 350, 0.48 - 0.001 * (c - 60.0));
    return r;
}

TEST(FindRebate, BrightBandMovesTheEdgeToTheStrongestAcceptedStep) {
    const LumaRaster raster = graded_band_raster();
    const RebateResult r = search(kBox, raster);
    expect_same_box(r.candidate, box(62, 50, 450, 350));
    EXPECT_EQ(r.polarities, (EdgePolarities{1, 0, 0, 0}));
    // Only the box changes.
    EXPECT_EQ(r.candidate.confidence, kBox.confidence);
    EXPECT_EQ(r.candidate.state, kBox.state);
    EXPECT_EQ(r.candidate.angle, kBox.angle);
}

TEST(FindRebate, TraceWritesAcceptedDepthsOrEveryExaminedDepthThenTheResult) {
    const LumaRaster raster = graded_band_raster();
    const std::string result_line =
        "rebate result (50,50)-(450,350) -> (62,50)-(450,350) polarities=[1, 0, 0, 0] "
        "rim=[true, true, true, true]";

    // Depths 7 to 12 of the left edge are accepted.
    const Traced accepted = run_traced(kBox, raster, {}, std::nullopt, false);
    ASSERT_EQ(accepted.lines.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string head = "rebate (50,50)-(450,350) edge 0 offset " + std::to_string(7 + i) + ":";
        EXPECT_EQ(accepted.lines[i].rfind(head, 0), 0u) << accepted.lines[i];
        EXPECT_NE(accepted.lines[i].find(" accepted=true"), std::string::npos);
    }
    EXPECT_EQ(accepted.lines[6], result_line);

    // Every depth from 4 to D - 1: D = 32 across the 400-pixel width, 24
    // across the 300-pixel height.
    const Traced all = run_traced(kBox, raster, {}, std::nullopt, true);
    ASSERT_EQ(all.lines.size(), 2u * 28 + 2u * 20 + 1);
    EXPECT_EQ(all.lines.front().rfind("rebate (50,50)-(450,350) edge 0 offset 4:", 0), 0u);
    EXPECT_EQ(all.lines[27].rfind("rebate (50,50)-(450,350) edge 0 offset 31:", 0), 0u);
    EXPECT_EQ(all.lines[28].rfind("rebate (50,50)-(450,350) edge 1 offset 4:", 0), 0u);
    EXPECT_EQ(all.lines[56].rfind("rebate (50,50)-(450,350) edge 2 offset 4:", 0), 0u);
    EXPECT_EQ(all.lines[95].rfind("rebate (50,50)-(450,350) edge 3 offset 23:", 0), 0u);
    EXPECT_EQ(all.lines.back(), result_line);
}

// A 60-pixel box: D = 5, so depth 4 is the only one examined on any edge and
// the trim is 4 pixels or nothing.
TEST(FindRebate, SixtyPixelBoxExaminesOnlyDepthFour) {
    LumaRaster raster = filled_raster(80, 80, 0.5);
    paint(raster, 10, 10, 14, 70, 0.8);
    const FrameCandidate c = box(10, 10, 70, 70);
    const std::string accepted =
        "rebate (10,10)-(70,70) edge 0 offset 4: om=0.800 im=0.500 os=0.0000 ins=0.0000 "
        "delta=0.0400 fraction=1.00 pol=1 plateau=true flat=true base_bright=true "
        "accepted=true";
    auto plain_depth = [](int edge) {
        return "rebate (10,10)-(70,70) edge " + std::to_string(edge) +
               " offset 4: om=0.500 im=0.500 os=0.0000 ins=0.0000 delta=0.0000 "
               "fraction=0.00 pol=1 plateau=true flat=true base_bright=true accepted=false";
    };
    const std::string result =
        "rebate result (10,10)-(70,70) -> (14,10)-(70,70) polarities=[1, 0, 0, 0] "
        "rim=[false, false, false, false]";

    const Traced all = run_traced(c, raster, {}, std::nullopt, true);
    EXPECT_EQ(all.lines, (std::vector<std::string>{accepted, plain_depth(1), plain_depth(2),
                                                   plain_depth(3), result}));
    const Traced some = run_traced(c, raster, {}, std::nullopt, false);
    EXPECT_EQ(some.lines, (std::vector<std::string>{accepted, result}));
    expect_same_box(search(c, raster).candidate, box(14, 10, 70, 70));
}

TEST(FindRebate, DepthTraceTextFormatsEachMeasurement) {
    RebateDepth d;
    d.om = 0.1234;
    d.im = 0.5678;
    d.os = 0.01234;
    d.ins = 0.04321;
    d.delta = 0.02;
    d.fraction = 0.8671;
    d.pol = -1;
    d.plateau = true;
    d.flat = false;
    d.base_bright = true;
    d.accepted = false;
    EXPECT_EQ(rebate_depth_trace_text(box(3, 4, 120, 90), 3, 17, d),
              "rebate (3,4)-(120,90) edge 3 offset 17: om=0.123 im=0.568 os=0.0123 ins=0.0432 "
              "delta=0.0200 fraction=0.87 pol=-1 plateau=true flat=false base_bright=true "
              "accepted=false");
}

// A dark band whose outer 2 pixels are dimmer (0.3) than the rest (0.1):
// depth 5 looks 3 pixels outward into the 0.1 band but 5 pixels outward
// into the 0.3 one, so it is off the plateau and, with every depth traced,
// shows as an examined bright-rebate depth with the step the wrong way.
TEST(FindRebate, DepthOffThePlateauIsNeverDark) {
    LumaRaster raster = framed(0.6, 0.5);
    paint(raster, 50, 50, 52, 350, 0.3);
    paint(raster, 52, 50, 56, 350, 0.1);
    const Traced t = run_traced(kBox, raster, {}, std::nullopt, true);
    ASSERT_GE(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[1],
              "rebate (50,50)-(450,350) edge 0 offset 5: om=0.100 im=0.500 os=0.0000 "
              "ins=0.0000 delta=-0.0400 fraction=0.00 pol=1 plateau=false flat=true "
              "base_bright=true accepted=false");
}

// A dark band of 0.1, 6 pixels deep inside an edge: at depth 4 (within the
// near limit of 8) the band 3 pixels outward is dark and the one 3 pixels
// inward is the picture. A rim is a dark surround more than 0.08 darker than
// the box 3 pixels inside the edge.
TEST(FindRebate, LoneDarkBandIsRestoredUnlessEveryOtherEdgeIsRimmed) {
    struct Case {
        const char* name;
        double outside;
        double picture;
        bool margin;  // a bright margin 2 pixels wide around the box
        bool top_band;
        std::uint64_t depth;
        FrameCandidate expected;
        EdgePolarities polarities;
    };
    const Case cases[] = {
        // A bright surround: no rims, the lone dark trim goes back.
        {"lone band", 0.6, 0.5, false, false, 6, kBox, {0, 0, 0, 0}},
        // A dark surround rims the three other edges: the trim stays.
        {"rimmed", 0.2, 0.5, false, false, 6, box(54, 50, 450, 350), {-1, 0, 0, 0}},
        // The rim is looked for 3 pixels outside the edges: a thin bright
        // margin of 2 pixels around the box does not hide it.
        {"rimmed, thin margin", 0.2, 0.5, true, false, 6, box(54, 50, 450, 350), {-1, 0, 0, 0}},
        // A surround as dark as a dim picture is no rim: the trim goes back.
        {"dim picture", 0.2, 0.25, false, false, 6, kBox, {0, 0, 0, 0}},
        // Two dark bands stay whatever the surround.
        {"two bands", 0.6, 0.5, false, true, 6, box(54, 54, 450, 350), {-1, 0, -1, 0}},
        // Bands 12 pixels deep end beyond the near limit of 8: not dark
        // rebate, and seen as bright rebate the step goes the wrong way.
        {"two deep bands", 0.6, 0.5, false, true, 12, kBox, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        LumaRaster raster = framed(k.outside, k.picture);
        if (k.margin) {
            paint(raster, 48, 48, 452, 352, 0.9);
            paint(raster, 50, 50, 450, 350, k.picture);
        }
        paint(raster, 50, 50, 50 + k.depth, 350, 0.1);
        if (k.top_band) paint(raster, 50, 50, 450, 50 + k.depth, 0.1);
        const RebateResult r = search(kBox, raster);
        SCOPED_TRACE(k.name);
        expect_same_box(r.candidate, k.expected);
        EXPECT_EQ(r.polarities, k.polarities);
    }
}

TEST(FindRebate, LoneDarkBandTraceShowsTheTrimAndItsUndoing) {
    LumaRaster raster = framed(0.6, 0.5);
    paint(raster, 50, 50, 56, 350, 0.1);
    const Traced t = run_traced(kBox, raster, {}, std::nullopt, false);
    ASSERT_FALSE(t.lines.empty());
    // Depths 4 to 8 are accepted as dark, 4 is kept (equal steps).
    EXPECT_EQ(t.lines.front(),
              "rebate (50,50)-(450,350) edge 0 offset 4: om=0.100 im=0.500 os=0.0000 "
              "ins=0.0000 delta=0.0400 fraction=1.00 pol=-1 plateau=true flat=true "
              "base_bright=true accepted=true");
    EXPECT_EQ(t.lines.size(), 6u);
    EXPECT_EQ(t.lines.back(),
              "rebate result (50,50)-(450,350) -> (50,50)-(450,350) polarities=[0, 0, 0, 0] "
              "rim=[false, false, false, false]");
}

// A dark band 6 pixels deep and behind it a bright band 10 pixels deep in
// front of a 0.4 picture: the dark step at depth 4 is accepted first, the
// bright one from depth 13 on, with an equal step; the bright rebate wins.
TEST(FindRebate, BrightRebateBeatsAnEarlierDarkOne) {
    LumaRaster raster = framed(0.2, 0.4);
    paint(raster, 50, 50, 56, 350, 0.1);
    paint(raster, 56, 50, 66, 350, 0.7);
    const RebateResult r = search(kBox, raster);
    EXPECT_EQ(r.candidate.left, 63u);
    EXPECT_EQ(r.polarities, (EdgePolarities{1, 0, 0, 0}));
}

// A band of `band` (0.5, or alternating 0.52 / 0.48 along the edge) 10
// pixels deep; behind it the picture is 0.3 at the first 11 of every 20
// positions and equal to the band elsewhere. The step covers 55 % of the
// edge: enough only for a band even to within 0.012.
TEST(FindRebate, PartialStepNeedsAVeryEvenBand) {
    struct Case {
        double ripple;
        std::uint64_t left;
    };
    const Case cases[] = {{0.0, 57}, {0.02, 50}};
    for (const Case& k : cases) {
        LumaRaster raster = framed(0.2, 0.5);
        // The left edge's 80 positions are rows 80, 83, ... 317.
        for (std::uint64_t i = 0; i < 80; ++i) {
            const std::uint64_t row = 80 + 3 * i;
            const double band = i % 2 == 0 ? 0.5 + k.ripple : 0.5 - k.ripple;
            paint(raster, 50, row, 60, row + 3, band);
            paint(raster, 60, row, 450, row + 3, i % 20 < 11 ? 0.3 : band);
        }
        const RebateResult r = search(kBox, raster);
        EXPECT_EQ(r.candidate.left, k.left) << k.ripple;
        EXPECT_EQ(r.polarities[kEdgeLeft], k.left == 57 ? 1 : 0) << k.ripple;
    }
}

// The outer 4 pixels of the band (0.5) are darker than the rest (0.7), in
// front of a 0.4 picture: depths 7 and 8 see a strong step but an outer band
// that has not levelled off; depth 9 is the first on the plateau.
TEST(FindRebate, StepCountsOnlyWhereTheOuterBandHasLevelledOff) {
    LumaRaster raster = framed(0.2, 0.4);
    paint(raster, 50, 50, 54, 350, 0.5);
    paint(raster, 54, 50, 60, 350, 0.7);
    const RebateResult r = search(kBox, raster);
    EXPECT_EQ(r.candidate.left, 59u);
    EXPECT_EQ(r.polarities[kEdgeLeft], 1);
}

// A band that brightens steadily from 0.6 to 0.95 along the edge (as under
// vignetting) is even about its trend, though it spreads by 0.1 about its
// mean.
TEST(FindRebate, BandEvenAboutItsTrendAlongTheEdgeIsFlat) {
    LumaRaster raster = framed(0.2, 0.3);
    for (std::uint64_t row = 50; row < 350; ++row) {
        paint(raster, 50, row, 60, row + 1, 0.6 + 0.35 * (static_cast<double>(row) - 50.0) / 300.0);
    }
    const RebateResult r = search(kBox, raster);
    EXPECT_EQ(r.candidate.left, 57u);
    EXPECT_EQ(r.polarities[kEdgeLeft], 1);
}

// A 10-pixel band alternating 0.88 and 0.72 from one position to the next
// in front of a 0.4 picture: a strong step everywhere, but the band itself
// is uneven (os = 0.08).
TEST(FindRebate, UnevenBandNeedsAnOverlongEdge) {
    LumaRaster raster = framed(0.2, 0.4);
    for (std::uint64_t y = 50; y < 350; ++y) {
        paint(raster, 50, y, 60, y + 1, y % 2 == 0 ? 0.88 : 0.72);
    }
    struct Case {
        EdgeFlags overlong;
        std::uint64_t left;
        std::int8_t polarity;
    };
    const Case cases[] = {
        {{false, false, false, false}, 50, 0},
        {{true, false, false, false}, 57, 1},
        // The flag of another edge does not relax this one.
        {{false, true, true, true}, 50, 0},
    };
    for (const Case& k : cases) {
        const RebateResult r = search(kBox, raster, k.overlong);
        EXPECT_EQ(r.candidate.left, k.left) << k.overlong[0];
        EXPECT_EQ(r.polarities[kEdgeLeft], k.polarity);
    }
}

// Uneven dark bands (alternating 0.08 above and below their mean along the
// edge, 6 pixels deep) inside the left and top edges of a 0.5 picture: a
// band that dark is rebate even when uneven, a dim one is not.
TEST(FindRebate, UnevenDarkBandMustBeVeryDark) {
    struct Case {
        double mean;
        FrameCandidate expected;
        EdgePolarities polarities;
    };
    const Case cases[] = {
        {0.1, box(54, 54, 450, 350), {-1, 0, -1, 0}},
        {0.3, kBox, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        LumaRaster raster = framed(0.6, 0.5);
        for (std::uint64_t row = 56; row < 350; ++row) {
            paint(raster, 50, row, 56, row + 1, k.mean + (row % 2 == 0 ? 0.08 : -0.08));
        }
        for (std::uint64_t col = 50; col < 450; ++col) {
            paint(raster, col, 50, col + 1, 56, k.mean + (col % 2 == 0 ? 0.08 : -0.08));
        }
        const RebateResult r = search(kBox, raster);
        expect_same_box(r.candidate, k.expected);
        EXPECT_EQ(r.polarities, k.polarities) << k.mean;
    }
}

// A bright band of 0.7 is rebate only when the film base is not clearly
// brighter: om >= base - 0.06.
TEST(FindRebate, BrightBandDarkerThanTheFilmBaseIsNotRebate) {
    LumaRaster raster = framed(0.2, 0.4);
    paint(raster, 50, 50, 60, 350, 0.7);
    struct Case {
        std::optional<double> base;
        std::uint64_t left;
    };
    const Case cases[] = {{std::nullopt, 57}, {0.8, 50}, {0.75, 57}};
    for (const Case& k : cases) {
        const RebateResult r = search(kBox, raster, {}, k.base);
        EXPECT_EQ(r.candidate.left, k.left) << k.base.value_or(-1.0);
        EXPECT_EQ(r.polarities[kEdgeLeft], k.left == 57 ? 1 : 0);
    }
}

// A bright box 6 pixels wide on a dark ground: at depth 4 each side edge
// compares the box just inside it with the ground just outside the opposite
// edge and sees a bright rebate, and the two trims would cross (left 14,
// right 12). Opposite trims that meet or cross are both dropped; a single
// trim that leaves a box, however thin, stays.
TEST(FindRebate, OppositeTrimsThatWouldMeetAreBothDropped) {
    struct Case {
        const char* name;
        double right_ground;  // the ground right of the box
        FrameCandidate expected;
        EdgePolarities polarities;
        std::size_t accepted_lines;
    };
    const Case cases[] = {
        {"dark all round", 0.2, box(10, 10, 16, 50), {0, 0, 0, 0}, 2},
        {"bright on the right", 0.8, box(10, 10, 12, 50), {0, 1, 0, 0}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LumaRaster raster = filled_raster(30, 60, 0.2);
        paint(raster, 17, 0, 30, 60, k.right_ground);
        paint(raster, 10, 10, 17, 51, 0.8);
        const RebateResult r = search(box(10, 10, 16, 50), raster);
        expect_same_box(r.candidate, k.expected);
        EXPECT_EQ(r.polarities, k.polarities);
        // The depths themselves are still accepted and traced.
        const Traced t = run_traced(box(10, 10, 16, 50), raster, {}, std::nullopt, false);
        EXPECT_EQ(t.lines.size(), k.accepted_lines + 1);
    }
}

// An edge too short for any position is left alone and writes no trace
// line; the other edges are still searched.
TEST(FindRebate, ShortEdgeIsLeftAlone) {
    const LumaRaster raster = filled_raster(40, 40, 0.5);
    // 20 wide and 0 high: the left and right edges have no position.
    const FrameCandidate c = box(10, 10, 30, 10);
    const Traced t = run_traced(c, raster, {}, std::nullopt, true);
    expect_same_box(search(c, raster).candidate, c);
    ASSERT_EQ(t.lines.size(), 3u);
    EXPECT_EQ(t.lines[0].rfind("rebate (10,10)-(30,10) edge 2 offset 4:", 0), 0u);
    EXPECT_EQ(t.lines[1].rfind("rebate (10,10)-(30,10) edge 3 offset 4:", 0), 0u);
}

}  // namespace
}  // namespace kestrine
