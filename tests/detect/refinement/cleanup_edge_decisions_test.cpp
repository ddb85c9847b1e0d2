/*
 * Checks how far each edge of a cleanup box is moved inward, given hand-written profile statistics
 * instead of ones measured on an image. A case names a box layout, an edge, its statistics and the
 * inset so far; `run` passes it through `decide`, which derives the box, an unturned view and the
 * holder band range from the layout and asks for the new inset. Many cases come in pairs on either
 * side of a threshold, so a changed limit fails one of them. The later tests paint real bands to
 * check the row search alone, and then together with the statistics.
 */
#include "detect/refinement/cleanup_edge_decisions.hpp"

#include "detect/refinement/cleanup_scenes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::chosen_box;
using testing::painted_raster;

// Raster size and box are kept together because some results depend on how much of the raster the
// box fills, not only on the box itself. Cases fill it by position: width, height, box.
struct Layout {
    std::uint64_t width;
    std::uint64_t height;
    CropBox box;
};

// m = 200: k = 2, the drop cap 7, L = 2.
const Layout kFramed{500, 300, {100, 50, 400, 250}};
// 290 x 200: the top edge is about 3:2 of the left one, and the box is a
// little taller than 3:2.
const Layout kTallish{500, 300, {100, 50, 390, 250}};
// m = 300: k = 2, the drop cap 10, L = 2.
const Layout kSquare{400, 400, {50, 50, 350, 350}};
// m = 600: k = 3, L = 3.
const Layout kLargeSquare{700, 700, {50, 50, 650, 650}};

CleanupBox box_of(const Layout& at) {
    return cleanup_box(chosen_box(at.box), at.width, at.height);
}

// The statistics are not derived from the raster, so the two can be varied separately. Box and
// band range both come from the same layout, which keeps them consistent with each other.
std::uint64_t decide(const Layout& at, const LumaRaster& raster, unsigned edge,
                     const EdgeProfileStats& stats, std::uint64_t current) {
    const CleanupBox box = box_of(at);
    const RotatedView view(raster, 0.0);
    return decide_edge_inset(edge, stats, box, current, view, holder_band_range(box));
}

// A uniform raster has no band for the row search to find, so in the table cases the result comes
// from the statistics alone. The top edge of `kTallish` gives 7 here, but 8 once a band is
// painted.
LumaRaster flat(const Layout& at) {
    return painted_raster(at.width, at.height, [](std::int64_t, std::int64_t) { return 0.5; });
}

// Integer literals need the type spelled out, as in `many<std::uint64_t>(12, 5)`; otherwise T is
// deduced as int and the vector does not fit the drop or crossing lists.
template <class T>
std::vector<T> many(std::size_t n, T v) {
    // Round brackets matter: with braces a numeric T would give a vector of the two values n and
    // v.
    return std::vector<T>(n, v);
}

// The order of the parts is kept, which matters for peaks: the jump count compares neighbours, so
// two runs joined give a single jump.
template <class T>
std::vector<T> join(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Profiles whose peaks are all `peak`, with the bright counters that go
// with it.
EdgeProfileStats with_peaks(std::size_t n, double peak) {
    EdgeProfileStats s;
    s.peaks = many(n, peak);
    // The counters are set once, for uniform peaks: 0.6 counts as bright but not very bright, 0.95
    // as both, 0.3 as neither. A test that edits `peaks` afterwards must correct them if a value
    // crosses 0.56 or 0.91.
    s.bright_peaks = peak >= 0.56 ? n : 0;
    s.very_bright_peaks = peak >= 0.91 ? n : 0;
    return s;
}

// Works on its own copy, so a base set of statistics can be reused. `sharp_drops` is left as it
// was; cases that depend on it set it themselves.
EdgeProfileStats with_drops(EdgeProfileStats s, std::vector<std::uint64_t> drops) {
    s.drops = std::move(drops);
    return s;
}

// Values n - 1 down to 0. Each value equals its rank once sorted, so an expected inset reads as
// rank plus margin: for 32 values, three quarters up is 24, and 24 + 2 = 26. The descending order
// also catches a missing sort, since index 24 of the raw list holds 7.
std::vector<std::uint64_t> countdown(std::uint64_t n) {
    std::vector<std::uint64_t> v;
    // The test comes before the decrement, so 0 is still pushed and the unsigned counter never
    // enters the body wrapped; n = 0 gives an empty list.
    for (std::uint64_t i = n; i-- > 0;) v.push_back(i);
    return v;
}

struct DecisionCase {
    std::string name;
    Layout at;
    unsigned edge;
    EdgeProfileStats stats;
    // The inset reached before the decision. Where a case has 2 here and expects 2, the edge stays
    // put.
    std::uint64_t current;
    std::uint64_t expected;
};

void run(const std::vector<DecisionCase>& cases) {
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide(c.at, flat(c.at), c.edge, c.stats, c.current), c.expected);
    }
}

TEST(CleanupEdgeDecision, CrossingsOfTheRiseOutOfDarkFilm) {
    EdgeProfileStats dim_square = with_peaks(48, 0.3);
    dim_square.crossings = countdown(32);
    // 16 profiles make step 4 common, while 15 at step 5 fall just short. The expected 7 belongs
    // to step 4; a lower threshold would let the edge go deeper.
    dim_square.step_counts[4] = 16;
    dim_square.step_counts[5] = 15;
    EdgeProfileStats dim_no_steps = dim_square;
    dim_no_steps.step_counts = {};
    EdgeProfileStats bright_square = with_peaks(48, 0.6);
    bright_square.crossings = countdown(32);
    // Same crossings and steps as the dim box, so only the peak level can explain 30 instead of 7.
    bright_square.step_counts = dim_square.step_counts;

    EdgeProfileStats few;
    // All 31 crossings lie at 9, well past the current inset, so an unchanged 2 can only come from
    // their number.
    few.crossings = many<std::uint64_t>(31, 9);
    EdgeProfileStats enough;
    enough.crossings = countdown(32);
    run({
        {"31 crossings do not move the edge", kFramed, kEdgeLeft, few, 2, 2},
        {"framed box: three quarters up, plus 2", kFramed, kEdgeLeft, enough, 2, 26},
        {"square box: nine tenths up, plus 2", kSquare, kEdgeLeft, enough, 2, 30},
        {"never below the current inset", kFramed, kEdgeLeft, enough, 40, 40},
        {"dim square box: no deeper than the last common step", kSquare, kEdgeLeft, dim_square,
         2, 7},
        {"dim square box without common steps", kSquare, kEdgeLeft, dim_no_steps, 2, 3},
        {"bright square box is not capped", kSquare, kEdgeLeft, bright_square, 2, 30},
    });
}

TEST(CleanupEdgeDecision, FramedBoxRules) {
    // The 12 drops are there for the variants below: when the dark border rule does not apply, the
    // drops decide and give 4 instead of 3, so the two paths can be told apart.
    EdgeProfileStats bins_52 = with_drops(with_peaks(40, 0.3), many<std::uint64_t>(12, 5));
    bins_52.dark_bins = {10, 10, 16, 16};
    EdgeProfileStats bins_51 = bins_52;
    bins_51.dark_bins = {10, 10, 15, 16};
    EdgeProfileStats bin_9 = bins_52;
    // Still sums to 52, so only the quarter with 9 fails. The border must be present in every
    // quarter, not just in total.
    bin_9.dark_bins = {9, 11, 16, 16};
    run({
        {"bright band, no drops: at most m / 160 + 2", kFramed, kEdgeLeft, with_peaks(48, 0.6),
         2, 3},
        {"35 peaks stop the rules", kFramed, kEdgeLeft,
         with_drops(with_peaks(35, 0.6), many<std::uint64_t>(12, 6)), 2, 2},
        {"47 bright peaks and 11 drops stop the rules", kFramed, kEdgeLeft,
         with_drops(with_peaks(47, 0.6), many<std::uint64_t>(11, 6)), 2, 2},
        {"dark border all along: 3", kFramed, kEdgeLeft, bins_52, 2, 3},
        {"dark border keeps a larger inset", kFramed, kEdgeLeft, bins_52, 5, 5},
        {"dark border summing to 51 only: drops, capped at m / 75", kFramed, kEdgeLeft, bins_51,
         2, 4},
        {"one quarter without dark border", kFramed, kEdgeLeft, bin_9, 2, 4},
        {"32 drops: upper quartile, within the drop cap", kFramed, kEdgeLeft,
         with_drops(with_peaks(40, 0.3), countdown(40)), 2, 7},
        {"32 shallow drops", kFramed, kEdgeLeft,
         with_drops(with_peaks(40, 0.3), many<std::uint64_t>(32, 3)), 2, 5},
        // 2 x 290 / 3 = 193: the 7 rows beyond 3:2 are band.
        {"bright band on a side of about 3:2", kTallish, kEdgeTop, with_peaks(48, 0.6), 2, 7},
        {"the other side is not about 3:2", kTallish, kEdgeLeft, with_peaks(48, 0.6), 2, 3},
        {"half as many drops as bright peaks", kTallish, kEdgeTop,
         with_drops(with_peaks(48, 0.6), many<std::uint64_t>(24, 2)), 2, 4},
    });
}

TEST(CleanupEdgeDecision, SquareBoxRules) {
    EdgeProfileStats rim;
    // One quarter with 5 is enough, while the weak rim has 16 in total but no quarter above 4. The
    // rule looks at quarters, not at the sum.
    rim.rim_bins = {0, 5, 0, 0};
    EdgeProfileStats weak_rim;
    weak_rim.rim_bins = {4, 4, 4, 4};

    // The steps are sums over all plateau profiles, not means. This rule can also move an edge
    // back out, from 2 to 0 or 1. The case with 55 plateaus has a larger outer sum, 40, so that
    // only the count holds it back.
    const auto plateau = [](std::uint64_t n, double outer, double edge) {
        EdgeProfileStats s;
        s.plateau_count = n;
        s.outer_step_sum = outer;
        s.edge_step_sum = edge;
        return s;
    };

    // Peaks 0.6 and 0.7 in turn jump 31 times; in two runs only once.
    EdgeProfileStats jumpy = with_drops(with_peaks(32, 0.6), many<std::uint64_t>(12, 8));
    // 0.7 is still between 0.56 and 0.91, so the bright counters from `with_peaks` stay right.
    for (std::size_t i = 1; i < 32; i += 2) jumpy.peaks[i] = 0.7;
    EdgeProfileStats steady = jumpy;
    steady.peaks = join(many(16, 0.6), many(16, 0.7));
    EdgeProfileStats spread = with_drops(with_peaks(32, 0.4), many<std::uint64_t>(12, 8));
    for (std::size_t i = 16; i < 32; ++i) spread.peaks[i] = 0.6;
    // Half of the peaks were raised from 0.4 to 0.6, past the bright limit, so the counter has to
    // follow by hand.
    spread.bright_peaks = 16;

    // 21 drops, 10 at 4 and 11 at 5, under 48 bright peaks: a spread of
    // fall-offs is believed only when a third of them are sharp.
    const std::vector<std::uint64_t> spread_drops =
        join(many<std::uint64_t>(11, 5), many<std::uint64_t>(10, 4));
    EdgeProfileStats blunt = with_drops(with_peaks(48, 0.6), spread_drops);
    // A third of 21 drops is 7, so 6 is one too few and 7 just enough.
    blunt.sharp_drops = 6;
    EdgeProfileStats sharp = blunt;
    sharp.sharp_drops = 7;

    // 48 drops: 13 at 2, 23 at 4, 12 at 5 (or 6). Quartiles 2 and 5 (or 6).
    using Drops = std::vector<std::uint64_t>;
    // The counts put the quartiles right at the group borders: of 48 sorted drops, index 12 is the
    // last 2 and index 36 the first 5 (or 6). Moving one drop between groups can change the
    // quartile and with it the rule that applies.
    const Drops close_drops = join(join(Drops(13, 2), Drops(23, 4)), Drops(12, 5));
    const Drops wider_drops = join(join(Drops(13, 2), Drops(23, 4)), Drops(12, 6));

    // 28 drops at 3 and 12 at 9: 28 close ones.
    const Drops mixed = join(Drops(28, 3), Drops(12, 9));

    run({
        {"bright rim in one quarter: L + 2", kSquare, kEdgeTop, rim, 2, 4},
        {"bright rim with L = 3", kLargeSquare, kEdgeTop, rim, 2, 5},
        {"rim in fewer than 5 profiles per quarter", kSquare, kEdgeTop, weak_rim, 2, 2},
        {"flat plateau with a strong outer step: 0", kSquare, kEdgeLeft, plateau(56, 28, 0), 2, 0},
        {"flat plateau with an edge step: 1", kSquare, kEdgeLeft, plateau(56, 28, 14), 2, 1},
        {"outer step not 4 above the edge step", kSquare, kEdgeLeft, plateau(56, 28, 24), 2, 2},
        {"55 plateaus", kSquare, kEdgeLeft, plateau(55, 40, 0), 2, 2},
        {"plateau after a larger inset", kSquare, kEdgeLeft, plateau(56, 28, 0), 3, 3},
        {"dim band falling off at 2: 5", kSquare, kEdgeLeft,
         with_drops(with_peaks(32, 0.3), many<std::uint64_t>(12, 2)), 2, 5},
        {"31 peaks stop the rules", kSquare, kEdgeLeft,
         with_drops(with_peaks(31, 0.3), many<std::uint64_t>(12, 2)), 2, 2},
        {"deep fall-offs under jumpy peaks", kSquare, kEdgeLeft, jumpy, 2, 2},
        {"deep fall-offs under steady peaks", kSquare, kEdgeLeft, steady, 2, 10},
        {"deep fall-offs under widely spread dim peaks", kSquare, kEdgeLeft, spread, 2, 2},
        {"spread fall-offs, too few sharp", kSquare, kEdgeLeft, blunt, 2, 2},
        {"spread fall-offs, a third sharp", kSquare, kEdgeLeft, sharp, 2, 7},
        {"48 drops, most close: quartiles k + 1 apart", kSquare, kEdgeLeft,
         with_drops(with_peaks(48, 0.6), close_drops), 2, 8},
        {"48 drops, quartiles k + 2 apart: median + 3", kSquare, kEdgeLeft,
         with_drops(with_peaks(48, 0.6), wider_drops), 2, 7},
        {"28 close drops under 56 even bright peaks", kSquare, kEdgeLeft,
         with_drops(with_peaks(56, 0.6), mixed), 2, 6},
        {"28 close drops under 55 bright peaks", kSquare, kEdgeLeft,
         with_drops(with_peaks(55, 0.6), mixed), 2, 2},
        {"very bright peaks: upper quartile + 2, past the drop cap", kSquare, kEdgeLeft,
         with_drops(with_peaks(48, 0.95), {20, 5, 9, 20, 5, 9, 20, 5, 9, 20, 5, 9}), 2, 22},
    });
}

// The array is changed in place. The first call must leave it untouched, because the second starts
// from the same values; there insets below 3 grow by one and 3 stays.
TEST(CleanupEdgeDecision, SmallInsetsGrowForLargeBoxes) {
    EdgeInsetArray insets{0, 1, 2, 3};
    adjust_small_insets(insets, 2);
    EXPECT_EQ(insets, (EdgeInsetArray{0, 1, 2, 3}));
    adjust_small_insets(insets, 3);
    EXPECT_EQ(insets, (EdgeInsetArray{1, 2, 3, 3}));
}

// The ranges lie around the number of rows beyond 3:2. For 290 x 200 that is 200 - 193 = 7, giving
// 4 to 10; for 280 x 200 it is 14, giving 11 to 17; for 1040 x 720 it is 27, giving 18 to 36. A
// 3:2 box has none, and the lower end stops at 1. `shape_flag` is true for boxes outside the
// accepted shape or fill, yet the range is still filled in.
TEST(HolderBandRange, OnlyForLandscapeBoxesALittleTallerThanThreeToTwo) {
    struct Case {
        std::string name;
        Layout at;
        HolderBandRange expected;
    };
    // The second and third cases keep the box and change only the raster height, to fill 200 / 232
    // = 86.2 % and 200 / 323 = 61.9 %. The range therefore stays the same and only the flag
    // changes.
    const std::vector<Case> cases = {
        {"290 x 200 filling two thirds of the height", kTallish, {4, 10, 1, false}},
        {"filling more than 86 %", {500, 232, kTallish.box}, {4, 10, 1, true}},
        {"filling less than 62 %", {500, 323, kTallish.box}, {4, 10, 1, true}},
        {"3:2 itself", kFramed, {1, 3, 1, true}},
        {"narrower than 1.43", {500, 300, {100, 50, 380, 250}}, {11, 17, 1, true}},
        {"720 rows high", {1100, 1000, {20, 100, 1060, 820}}, {18, 36, 2, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HolderBandRange r = holder_band_range(box_of(c.at));
        EXPECT_EQ(r.from, c.expected.from);
        EXPECT_EQ(r.to, c.expected.to);
        EXPECT_EQ(r.half_gap, c.expected.half_gap);
        EXPECT_EQ(r.shape_flag, c.expected.shape_flag);
    }
}

// The tall box with a holder's bright band reaching 7 rows into it from the
// top and from the bottom, over the columns left of `columns_to`.
LumaRaster band_scene(std::int64_t columns_to) {
    // Rows 50 to 56 and 243 to 249 of the box are band, 7 at each end, so top and bottom must give
    // the same inset.
    return painted_raster(kTallish.width, kTallish.height, [&](std::int64_t x, std::int64_t y) {
        const bool band = (y < 57 || y >= 243) && x < columns_to;
        return band ? 0.9 : 0.3;
    });
}

TEST(HolderBandRow, FindsTheRowWhereTheBandEnds) {
    const CleanupBox box = box_of(kTallish);
    const HolderBandRange range = holder_band_range(box);
    struct Case {
        std::string name;
        std::int64_t columns_to;
        // Counted inward from the tested edge; 0 means that no band was found.
        std::uint64_t expected;
    };
    // The first of the two best row pairs (6 rows in) plus ceil(200 / 110).
    // The sample columns start 108, 112, 117, 121, 125, 130, 134, ...
    const std::vector<Case> cases = {
        {"band across the whole box", 500, 8},
        {"band over 7 sample columns", 135, 8},
        {"band over 6 sample columns: a sum of 6", 131, 0},
        {"no band", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRaster raster = band_scene(c.columns_to);
        const RotatedView view(raster, 0.0);
        EXPECT_EQ(holder_band_row(view, box, range, kEdgeTop), c.expected);
        EXPECT_EQ(holder_band_row(view, box, range, kEdgeBottom), c.expected);
    }
}

TEST(CleanupEdgeDecision, FramedTopAndBottomLookForTheHolderBand) {
    const LumaRaster raster = band_scene(500);
    const EdgeProfileStats bright = with_peaks(48, 0.6);
    // The 3:2 rule gives 7, the band row 8; the left edge has no band row.
    EXPECT_EQ(decide(kTallish, raster, kEdgeTop, bright, 2), 8u);
    EXPECT_EQ(decide(kTallish, raster, kEdgeBottom, bright, 2), 8u);
    EXPECT_EQ(decide(kTallish, raster, kEdgeLeft, bright, 2), 3u);
    // The rules stop before the row search without enough peaks.
    EXPECT_EQ(decide(kTallish, raster, kEdgeTop, with_peaks(35, 0.6), 2), 2u);
}

}  // namespace
}  // namespace kestrine
