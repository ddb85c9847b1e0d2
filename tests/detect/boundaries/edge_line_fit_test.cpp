#include "detect/boundaries/edge_line_fit.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"
#include "detect/line_moments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::box;
using testing::filled_raster;
using testing::paint;

constexpr EdgePolarities kNoPolarities{0, 0, 0, 0};

// A bright 0.8 rectangle [40, 160) x [30, 130) on a 0.1 ground, centred in
// its 200 x 160 raster.
LumaRaster rectangle_raster() {
    LumaRaster r = filled_raster(200, 160, 0.1);
    paint(r, 40, 30, 160, 130, 0.8);
    return r;
}

// The step is found wherever it lies within the window around each box
// edge; the end points run over the box's span.
TEST(FitEdgeLines, AxisAlignedStepsGiveExactLinesOverTheBoxSpans) {
    const EdgeFits fits =
        fit_edge_lines(box(42, 28, 157, 133), rectangle_raster(), kNoPolarities, 0.1);
    const EdgeFit expected[4] = {
        {0.0, {40.0, 28.0}, {40.0, 133.0}},
        {0.0, {160.0, 28.0}, {160.0, 133.0}},
        {0.0, {42.0, 30.0}, {157.0, 30.0}},
        {0.0, {42.0, 130.0}, {157.0, 130.0}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(fits[i].has_value()) << i;
        EXPECT_EQ(*fits[i], expected[i]) << i;
    }
}

// Seen through a view turned by +a, the axis-aligned rectangle turns by -a:
// its left and right edges' columns shrink downward and its top and bottom
// edges' rows grow to the right, so every fit angle is about -a.
TEST(FitEdgeLines, AnglesFollowTheEdgeConventions) {
    const LumaRaster raster = rectangle_raster();
    for (double a : {1.5, -1.5}) {
        const EdgeFits fits = fit_edge_lines(box(40, 30, 160, 130, a), raster, kNoPolarities, 0.1);
        for (std::size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(fits[i].has_value()) << a << " " << i;
            EXPECT_NEAR(fits[i]->angle, -a, 0.15) << a << " " << i;
        }
        // Left: the column at the box bottom is smaller than at the top for
        // a = +1.5. Top: the row at the box right is larger for a = +1.5.
        EXPECT_EQ(fits[kEdgeLeft]->p1.x < fits[kEdgeLeft]->p0.x, a > 0);
        EXPECT_EQ(fits[kEdgeTop]->p1.y > fits[kEdgeTop]->p0.y, a > 0);
        EXPECT_EQ(fits[kEdgeLeft]->p0.y, 30.0);
        EXPECT_EQ(fits[kEdgeTop]->p1.x, 160.0);
    }
}

// A 480-pixel-wide raster: the window of an ordinary vertical edge reaches
// floor(0.015 x 480) = 7 pixels, that of an edge with a polarity 5.
TEST(FitEdgeLines, PolarityNarrowsTheWindowAndFixesTheStepDirection) {
    struct Case {
        const char* name;
        std::uint64_t step_column;
        bool bright_outside;
        std::int8_t polarity;
        std::optional<double> fitted_column;
    };
    const Case cases[] = {
        {"6 px away, ordinary", 106, true, 0, 106.0},
        {"6 px away, polarity", 106, true, 1, std::nullopt},
        {"dark outside, own polarity", 103, false, 0, 103.0},
        {"dark outside, polarity -1", 103, false, -1, 103.0},
        {"dark outside, polarity +1", 103, false, 1, std::nullopt},
    };
    for (const Case& k : cases) {
        LumaRaster raster = filled_raster(480, 200, k.bright_outside ? 0.8 : 0.2);
        paint(raster, k.step_column, 0, 480, 200, k.bright_outside ? 0.2 : 0.8);
        const EdgeFits fits =
            fit_edge_lines(box(100, 20, 380, 180), raster, {k.polarity, 0, 0, 0}, 0.5);
        SCOPED_TRACE(k.name);
        ASSERT_EQ(fits[kEdgeLeft].has_value(), k.fitted_column.has_value());
        if (k.fitted_column) {
            EXPECT_EQ(fits[kEdgeLeft]->p0.x, *k.fitted_column);
            EXPECT_EQ(fits[kEdgeLeft]->p1.x, *k.fitted_column);
            EXPECT_EQ(fits[kEdgeLeft]->angle, 0.0);
        }
    }
}

// The left edge of the box (50,20)-(150,180) in a 200 x 200 raster: 74
// positions (rows 26, 28, ... 172), each standing for its own and the next
// row. The step at column 50 (outside to picture 0.5) is present in every
// row, but only at positions i with i % 5 in {0, 2} (40 %) is it the
// strongest; elsewhere a thin line at a column away from 50, alternating
// sides, wins. A sparse fit is believed only in front of a bright, even
// surround.
struct SparseCase {
    const char* name;
    double outside;
    double outside_ripple;  // added at odd positions, subtracted at even ones
    bool sparse;            // 40 % of the positions, else 80 %
    bool fitted;
};

LumaRaster sparse_edge_raster(const SparseCase& k) {
    LumaRaster r = filled_raster(200, 200, 0.5);
    const bool dark_outside = k.outside < 0.5;
    const std::uint64_t lines[] = {46, 54, 45, 53, 47, 55};
    std::size_t next_line = 0;
    for (std::uint64_t i = 0; i < 74; ++i) {
        const std::uint64_t row = 26 + 2 * i;
        const double ripple = i % 2 == 1 ? k.outside_ripple : -k.outside_ripple;
        paint(r, 0, row, 50, row + 2, k.outside + ripple);
        const bool edge_wins = k.sparse ? (i % 5 == 0 || i % 5 == 2) : i % 5 != 1;
        if (edge_wins) continue;
        // Against a bright surround a dark line is the stronger step, against
        // a dark one a bright line.
        const std::uint64_t c = lines[next_line++ % 6];
        paint(r, c, row, c + 1, row + 2, dark_outside ? 1.0 : 0.0);
    }
    return r;
}

TEST(FitEdgeLines, SparseEdgeNeedsABrightEvenSurround) {
    const SparseCase cases[] = {
        {"sparse, bright even outside", 0.9, 0.0, true, true},
        {"sparse, bright uneven outside", 0.9, 0.05, true, false},
        {"sparse, dark outside", 0.1, 0.0, true, false},
        {"dense, dark outside", 0.1, 0.0, false, true},
    };
    for (const SparseCase& k : cases) {
        const EdgeFits fits =
            fit_edge_lines(box(50, 20, 150, 180), sparse_edge_raster(k), kNoPolarities, 0.5);
        SCOPED_TRACE(k.name);
        ASSERT_EQ(fits[kEdgeLeft].has_value(), k.fitted);
        if (k.fitted) {
            EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 20.0}, {50.0, 180.0}}));
        }
    }
}

// A 1000-pixel-wide raster (window 15, largest bow 2.5 % = 25 pixels); the
// left edge of the box (50,20)-(600,180) follows a parabola over rows 20 to
// 180 whose chord lies at `chord` and which bows by `bow` pixels (positive:
// into the box), with a dark ground on the outside. The points are whole
// pixels, so the parabola through any three of them is only near the drawn
// one.
LumaRaster bowed_edge_raster(double chord, double bow) {
    LumaRaster r = filled_raster(1000, 200, 0.8);
    for (std::uint64_t y = 0; y < 200; ++y) {
        const double t = (static_cast<double>(y) - 100.0) / 80.0;
        const double column = chord + bow * (1.0 - t * t);
        const auto edge = static_cast<std::uint64_t>(std::floor(column + 0.5));
        paint(r, 0, y, edge, y + 1, 0.1);
    }
    return r;
}

TEST(FitEdgeLines, BowedEdgeBecomesItsChordMovedInwardToTheApex) {
    struct Case {
        const char* name;
        double chord;
        double bow;
        std::optional<double> fitted_column;
    };
    const Case cases[] = {
        // Bowing into the box by 20: the chord at 40 moves in to the apex.
        {"inward", 40.0, 20.0, 60.0},
        // Bowing out of the box by 20: the chord at 60 stays.
        {"outward", 60.0, -20.0, 60.0},
        // Bowing by 30, more than 2.5 % of the width: no parabola, and no
        // line spans enough of the edge.
        {"too strong", 35.0, 30.0, std::nullopt},
    };
    for (const Case& k : cases) {
        const EdgeFits fits = fit_edge_lines(box(50, 20, 600, 180),
                                             bowed_edge_raster(k.chord, k.bow), kNoPolarities, 0.5);
        SCOPED_TRACE(k.name);
        ASSERT_EQ(fits[kEdgeLeft].has_value(), k.fitted_column.has_value());
        if (!k.fitted_column) continue;
        EXPECT_NEAR(fits[kEdgeLeft]->p0.x, *k.fitted_column, 1.5);
        EXPECT_NEAR(fits[kEdgeLeft]->p1.x, *k.fitted_column, 1.5);
        EXPECT_EQ(fits[kEdgeLeft]->p0.y, 20.0);
        EXPECT_EQ(fits[kEdgeLeft]->p1.y, 180.0);
    }
}

// The edge of BowedEdgeBecomesItsChordMovedInwardToTheApex bowing 20 pixels
// into the box (50,20)-(600,184), whose 76 positions are rows 26, 28, ...
// 176, with the step drawn at only three of every four positions: 57
// points, exactly 0.75 of the positions, all on the parabola. That is
// still enough for the parabola to replace the best line.
TEST(FitEdgeLines, BowedEdgeWithPointsAtExactlyThreeQuartersOfThePositions) {
    LumaRaster r = filled_raster(1000, 200, 0.8);
    for (std::uint64_t y = 0; y < 200; ++y) {
        const bool dropped = y >= 26 && y % 2 == 0 && ((y - 26) / 2) % 4 == 3;
        if (dropped) continue;
        const double t = (static_cast<double>(y) - 102.0) / 82.0;
        const double column = 40.0 + 20.0 * (1.0 - t * t);
        const auto edge = static_cast<std::uint64_t>(std::floor(column + 0.5));
        paint(r, 0, y, edge, y + 1, 0.1);
    }
    const EdgeFits fits = fit_edge_lines(box(50, 20, 600, 184), r, kNoPolarities, 0.5);
    ASSERT_TRUE(fits[kEdgeLeft].has_value());
    EXPECT_NEAR(fits[kEdgeLeft]->p0.x, 60.0, 1.5);
    EXPECT_NEAR(fits[kEdgeLeft]->p1.x, 60.0, 1.5);
}

// Rows 10 to 110 of a 600-pixel-wide raster (window 9): the left edge of the
// box at column 50 has 92 positions, rows 14 to 105. The step at 50 runs
// down every row; at every other position a stronger dark line wins, so
// the line through the step and the line through the dark line collect 46
// inliers each. Pair lines are met in subsample order: lines through even
// positions come first, the last ones run through odd positions.
TEST(FitEdgeLines, EqualInlierCountsGoToTheFlatterThenTheLaterLine) {
    struct Case {
        const char* name;
        bool lines_at_odd_rows;
        bool sloped;
    };
    const Case cases[] = {
        // The dark line climbs from column 54 to 59 through the odd rows:
        // the flat step is met first, the sloped line last; flatter wins.
        {"flatter", true, true},
        // A straight dark line at column 56 through the even rows is met
        // first; the step at 50 is met last and wins the equal slope.
        {"later", false, false},
    };
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(600, 120, 0.5);
        paint(r, 0, 0, 50, 120, 0.8);
        const std::uint64_t first_row = k.lines_at_odd_rows ? 15 : 14;
        for (std::uint64_t row = first_row; row < 106; row += 2) {
            const std::uint64_t c = k.sloped ? 54 + (5 * (row - 15)) / 90 : 56;
            paint(r, c, row, c + 1, row + 1, 0.0);
        }
        const EdgeFits fits = fit_edge_lines(box(50, 10, 300, 110), r, kNoPolarities, 0.5);
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(fits[kEdgeLeft].has_value());
        EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 10.0}, {50.0, 110.0}}));
    }
}

// Two equal steps of 0.25 at columns 50 and 52 (0.75 | 0.5 0.5 | 0.25): the
// one nearer the box edge wins, and at equal distance the larger column.
// The left edge of the box (50,10)-(300,110) in a 600-pixel-wide raster has
// 92 points, rows 14 to 105, and a subsample of every 7th. The step lies at
// column 50 on every row except the subsample rows, whose steps lie at
// scattered columns, and two subsample rows that keep the step at 50. A
// line is proposed only by two subsample points more than 0.35 of the span
// (35 rows) apart.
TEST(FitEdgeLines, OnlySubsamplePointsMoreThanAThirdOfTheSpanApartProposeALine) {
    struct Case {
        std::uint64_t first_on_edge;  // subsample indexes (every 7th point)
        std::uint64_t second_on_edge;
        bool fitted;
    };
    const Case cases[] = {{28, 63, false}, {28, 70, true}};
    const std::uint64_t scattered[] = {42, 58, 43, 57, 44, 56, 42, 58, 43, 57, 44, 56, 42, 58};
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(600, 120, 0.2);
        std::size_t next = 0;
        for (std::uint64_t i = 0; i < 92; ++i) {
            const bool scatter = i % 7 == 0 && i != k.first_on_edge && i != k.second_on_edge;
            const std::uint64_t column = scatter ? scattered[next++] : 50;
            paint(r, 0, 14 + i, column, 15 + i, 0.8);
        }
        const EdgeFits fits = fit_edge_lines(box(50, 10, 300, 110), r, kNoPolarities, 0.5);
        SCOPED_TRACE(k.second_on_edge - k.first_on_edge);
        ASSERT_EQ(fits[kEdgeLeft].has_value(), k.fitted);
        if (k.fitted) {
            EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 10.0}, {50.0, 110.0}}));
        }
    }
}

TEST(FitEdgeLines, EqualStepsGoToTheOffsetNearerTheBoxEdge) {
    LumaRaster r = filled_raster(200, 200, 0.25);
    paint(r, 0, 0, 50, 200, 0.75);
    paint(r, 50, 0, 52, 200, 0.5);
    struct Case {
        std::uint64_t box_left;
        double fitted_column;
    };
    const Case cases[] = {{50, 50.0}, {49, 50.0}, {51, 52.0}, {53, 52.0}};
    for (const Case& k : cases) {
        const EdgeFits fits = fit_edge_lines(box(k.box_left, 20, 150, 180), r, kNoPolarities, 0.5);
        ASSERT_TRUE(fits[kEdgeLeft].has_value()) << k.box_left;
        EXPECT_EQ(fits[kEdgeLeft]->p0.x, k.fitted_column) << k.box_left;
    }
}

// The left edge of the box (50,20)-(150,180) in a 200 x 200 raster has 74
// positions, rows 26 to 172 in steps of 2. The step at column 50 is drawn
// only in the first `present` of every 20 positions and the rows between
// are even: the fitted line must meet a step at 65 % of the positions.
TEST(FitEdgeLines, EdgeMissingAtMoreThanAThirdOfThePositionsHasNoFit) {
    struct Case {
        std::uint64_t present;
        bool fitted;
    };
    const Case cases[] = {{11, false}, {14, true}};
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(200, 200, 0.5);
        for (std::uint64_t i = 0; i < 74; ++i) {
            const std::uint64_t row = 26 + 2 * i;
            if (i % 20 < k.present) paint(r, 0, row, 50, row + 2, 0.9);
        }
        const EdgeFits fits = fit_edge_lines(box(50, 20, 150, 180), r, kNoPolarities, 0.5);
        EXPECT_EQ(fits[kEdgeLeft].has_value(), k.fitted) << k.present;
    }
}

// The same 74 positions; the step at column 50 is drawn at 70 % of them,
// either in one run from the top or in two runs at both ends. Only the
// second spreads over three quarters of the edge.
TEST(FitEdgeLines, InliersMustSpreadOverThreeQuartersOfTheEdge) {
    struct Case {
        const char* name;
        bool split;
        bool fitted;
    };
    const Case cases[] = {{"one run", false, false}, {"both ends", true, true}};
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(200, 200, 0.5);
        for (std::uint64_t i = 0; i < 74; ++i) {
            const std::uint64_t row = 26 + 2 * i;
            const bool present = k.split ? (i < 26 || i >= 48) : i < 52;
            if (present) paint(r, 0, row, 50, row + 2, 0.9);
        }
        const EdgeFits fits = fit_edge_lines(box(50, 20, 150, 180), r, kNoPolarities, 0.5);
        EXPECT_EQ(fits[kEdgeLeft].has_value(), k.fitted) << k.name;
    }
}

// The left edge of the box (50,10)-(150,10+span) in a 200-pixel-wide raster
// (window 5) has a position on every row. The step lies at column 50 above
// a jog and `jog` columns further right from row `jog_index` of the
// positions on. The competing pair lines run from the top position into the
// lower part; on equal inlier counts the flatter wins. The one the fit must
// take reaches a point of the lower part at a distance of exactly 1.5 px,
// which counts as an inlier: counted outside, that line falls one short and
// a steeper one, which leaves out a different point, wins instead. The
// point sits at an even index, at an odd one, and as the last of an odd
// count, which covers both lanes of the paired count and its remainder.
TEST(FitEdgeLines, PointAtExactlyTheInlierDistanceCountsForItsLine) {
    struct Case {
        const char* name;
        std::uint64_t span;
        std::uint64_t jog_index;
        std::uint64_t jog;
        std::optional<std::uint64_t> left_out;  // the only point off the fitted line
    };
    const Case cases[] = {
        {"1.5 px point at index 30 of 66", 70, 29, 3, 29},
        {"1.5 px point at index 25 of 66", 70, 24, 3, 24},
        {"1.5 px point at index 70 of 71", 77, 11, 2, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::uint64_t top = 10;
        const std::uint64_t bottom = top + k.span;
        // trim = max(2, floor(0.04 span)), one position per row.
        const std::uint64_t first = top + std::max<std::uint64_t>(2, (4 * k.span) / 100);
        const std::uint64_t last = bottom - (first - top);  // exclusive
        LumaRaster r = filled_raster(200, bottom + 10, 0.2);
        std::vector<std::pair<double, double>> expected_inliers;
        for (std::uint64_t row = 0; row < bottom + 10; ++row) {
            const bool below = row >= first + k.jog_index;
            const std::uint64_t column = below ? 50 + k.jog : 50;
            paint(r, 0, row, column, row + 1, 0.8);
            if (row < first || row >= last) continue;
            if (k.left_out && row - first == *k.left_out) continue;
            expected_inliers.emplace_back(static_cast<double>(row), static_cast<double>(column));
        }

        const EdgeFits fits = fit_edge_lines(box(50, top, 150, bottom), r, kNoPolarities, 0.5);
        ASSERT_TRUE(fits[kEdgeLeft].has_value());
        // The fit is the least-squares line through the line's inliers.
        const LineMoments m = line_moments(
            expected_inliers, [](const auto& g) { return g.first; },
            [](const auto& g) { return g.second; });
        const double slope = m.sxy / m.sxx;
        const double at_top = m.mean_y + slope * (static_cast<double>(top) - m.mean_x);
        const double at_bottom = m.mean_y + slope * (static_cast<double>(bottom) - m.mean_x);
        EXPECT_NEAR(fits[kEdgeLeft]->p0.x, at_top, 1e-9);
        EXPECT_NEAR(fits[kEdgeLeft]->p1.x, at_bottom, 1e-9);
    }
}

// The least step strength, 0.003, is itself a step: a raster of 0.003
// against 0 has its edge found at every position and met by the line.
TEST(FitEdgeLines, StepOfExactlyTheLeastStrengthIsFound) {
    LumaRaster r = filled_raster(200, 200, 0.0);
    paint(r, 0, 0, 50, 200, 0.003);
    const EdgeFits fits = fit_edge_lines(box(50, 20, 150, 180), r, kNoPolarities, 0.0);
    ASSERT_TRUE(fits[kEdgeLeft].has_value());
    EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 20.0}, {50.0, 180.0}}));
}

// A box 22 rows high has 18 positions, rows 22 to 39. With the step drawn
// on 12 of them, the first and the last among them, there are just enough
// points for a fit, spread over the edge and met at two thirds of it.
TEST(FitEdgeLines, TwelvePointsAreEnough) {
    LumaRaster r = filled_raster(200, 60, 0.5);
    for (std::uint64_t row : {22, 23, 25, 26, 28, 29, 31, 32, 34, 35, 37, 39}) {
        paint(r, 0, row, 50, row + 1, 0.9);
    }
    const EdgeFits fits = fit_edge_lines(box(50, 20, 150, 42), r, kNoPolarities, 0.5);
    ASSERT_TRUE(fits[kEdgeLeft].has_value());
    EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 20.0}, {50.0, 42.0}}));
}

// The left edge of the box (50,20)-(300,184) in a 600-pixel-wide raster
// (window 9): 76 positions, rows 26, 28, ... 176. The step at column 50
// runs down every row but is the strongest only at every `every`-th
// position; elsewhere a thin line at one of six columns 3 apart wins. The
// edge's share of the points is then exactly at a bound: a quarter of the
// positions is enough in front of a bright, even surround; half of them
// need no such surround.
TEST(FitEdgeLines, EdgeFoundAtExactlyAQuarterOrHalfOfThePositions) {
    struct Case {
        const char* name;
        double outside;
        std::uint64_t every;
    };
    const Case cases[] = {{"a quarter, bright outside", 0.9, 4}, {"a half, dark outside", 0.1, 2}};
    const std::uint64_t lines[] = {41, 56, 44, 59, 47, 53};
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(600, 200, 0.5);
        paint(r, 0, 0, 50, 200, k.outside);
        std::size_t next_line = 0;
        for (std::uint64_t i = 0; i < 76; ++i) {
            if (i % k.every == 0) continue;
            const std::uint64_t row = 26 + 2 * i;
            const std::uint64_t c = lines[next_line++ % 6];
            paint(r, c, row, c + 1, row + 2, k.outside < 0.5 ? 1.0 : 0.0);
        }
        const EdgeFits fits = fit_edge_lines(box(50, 20, 300, 184), r, kNoPolarities, 0.5);
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(fits[kEdgeLeft].has_value());
        EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 20.0}, {50.0, 184.0}}));
    }
}

// The 74 positions of the box (50,20)-(150,180), rows 26 to 172 in steps of
// 2, with the step at column 50 drawn from row 26 on: down to row 146 its
// points spread over exactly three quarters of the 160-row span.
TEST(FitEdgeLines, InliersSpreadOverExactlyThreeQuartersOfTheEdgeAreEnough) {
    struct Case {
        std::uint64_t last_row;
        bool fitted;
    };
    const Case cases[] = {{146, true}, {144, false}};
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(200, 200, 0.5);
        paint(r, 0, 26, 50, k.last_row + 1, 0.9);
        const EdgeFits fits = fit_edge_lines(box(50, 20, 150, 180), r, kNoPolarities, 0.5);
        EXPECT_EQ(fits[kEdgeLeft].has_value(), k.fitted) << k.last_row;
    }
}

// The box (50,20)-(150,84) has 60 positions, rows 22 to 81; the step at
// column 50 is drawn at the first 13 of every 20, at exactly 65 % of the
// positions, which is enough.
TEST(FitEdgeLines, EdgeMetAtExactly65PercentOfThePositionsIsFitted) {
    LumaRaster r = filled_raster(200, 100, 0.5);
    for (std::uint64_t i = 0; i < 60; ++i) {
        if (i % 20 < 13) paint(r, 0, 22 + i, 50, 23 + i, 0.9);
    }
    const EdgeFits fits = fit_edge_lines(box(50, 20, 150, 84), r, kNoPolarities, 0.5);
    ASSERT_TRUE(fits[kEdgeLeft].has_value());
    EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 20.0}, {50.0, 84.0}}));
}

TEST(FitEdgeLines, EdgesWithoutRoomOrPointsHaveNoFit) {
    const LumaRaster raster = rectangle_raster();
    // 10 rows high: 2 positions per vertical edge, fewer than 12 points.
    const EdgeFits short_box = fit_edge_lines(box(40, 30, 160, 40), raster, kNoPolarities, 0.1);
    EXPECT_FALSE(short_box[kEdgeLeft].has_value());
    EXPECT_FALSE(short_box[kEdgeRight].has_value());
    // 4 rows high: no position at all.
    const EdgeFits flat_box = fit_edge_lines(box(40, 30, 160, 34), raster, kNoPolarities, 0.1);
    EXPECT_FALSE(flat_box[kEdgeLeft].has_value());
    EXPECT_FALSE(flat_box[kEdgeRight].has_value());
}

// A box reaching past the raster: rows below the raster read the fill (at
// angle 0 as at any other), the bottom edge's window lies beyond the last
// usable row, and the edges inside the raster are still fitted.
TEST(FitEdgeLines, BoxReachingPastTheRasterReadsTheFill) {
    const LumaRaster raster = rectangle_raster();
    EdgeFits fits;
    ASSERT_NO_THROW(fits = fit_edge_lines(box(42, 28, 170, 175), raster, kNoPolarities, 0.1));
    EXPECT_FALSE(fits[kEdgeBottom].has_value());
    EXPECT_FALSE(fits[kEdgeRight].has_value());
    ASSERT_TRUE(fits[kEdgeTop].has_value());
    EXPECT_EQ(fits[kEdgeTop]->p0.y, 30.0);
}

// A thin bright line on row 40 of a 200 x 100 raster under the top edge of
// the box (20,40)-(230,90): the samples 4 rows above and below it are equal,
// so the polarity is +1 and the line's lower side, row 41, is the step. The
// positions along the edge, every other column from 28, reach column 200
// and beyond, which must read the fill: column 0 of the next row, darker
// above the line, would tip the polarity and move the fit to row 40.
TEST(FitEdgeLines, PositionsPastTheRightSideReadTheFill) {
    LumaRaster r = filled_raster(200, 100, 0.5);
    paint(r, 1, 40, 200, 41, 0.9);
    paint(r, 0, 0, 1, 41, 0.2);
    const EdgeFits fits = fit_edge_lines(box(20, 40, 230, 90), r, kNoPolarities, 0.5);
    ASSERT_TRUE(fits[kEdgeTop].has_value());
    EXPECT_EQ(*fits[kEdgeTop], (EdgeFit{0.0, {20.0, 41.0}, {230.0, 41.0}}));
}

// A right edge 2 pixels past a 200-wide raster, with a dark fill beyond it:
// the window [197, 207] is clipped to the last usable offset, 197, which
// still holds a step.
TEST(FitEdgeLines, WindowClippedToASingleOffsetStillFits) {
    LumaRaster r = filled_raster(200, 200, 0.2);
    paint(r, 197, 0, 200, 200, 0.8);
    const EdgeFits fits = fit_edge_lines(box(100, 20, 202, 180), r, kNoPolarities, 0.1);
    ASSERT_TRUE(fits[kEdgeRight].has_value());
    EXPECT_EQ(*fits[kEdgeRight], (EdgeFit{0.0, {197.0, 20.0}, {197.0, 180.0}}));
}

// The right edge of the box (100,10)-(1975,110) in a 2000-pixel-wide raster
// (window 30, so offsets 1945 to 1997): 92 positions, rows 14 to 105. On
// rows 14 to 89 a step to a bright outside climbs from column 1950 by 0.6
// a row, left out at every `gap`-th row but the first and the last; on the
// rows below, the only step is into the raster's last column, 1999, where
// the line runs on past 2004: a position meets it only while the line rounds
// to at most 2000 there, one column past the raster. Beyond that the line
// meets nothing, however close the raster's last step.
TEST(FitEdgeLines, ContinuityAtTheRastersLastColumns) {
    struct Case {
        std::uint64_t gap;
        bool fitted;
    };
    // 52 points and the 5 rows met below them: below 65 % of 92. 58 points
    // and the same 5 rows: enough.
    const Case cases[] = {{3, false}, {4, true}};
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(2000, 120, 0.2);
        for (std::uint64_t i = 0; i <= 75; ++i) {
            if (i % k.gap == 0 && i != 0 && i != 75) continue;
            paint(r, 1950 + (6 * i + 5) / 10, 14 + i, 2000, 15 + i, 0.8);
        }
        paint(r, 1999, 90, 2000, 120, 0.8);
        const EdgeFits fits = fit_edge_lines(box(100, 10, 1975, 110), r, kNoPolarities, 0.5);
        EXPECT_EQ(fits[kEdgeRight].has_value(), k.fitted) << k.gap;
    }
}

// A sparse edge whose surround varies by exactly the least variance that is
// too much. The left edge of the box (50,20)-(150,180) in a 200 x 200
// raster, 74 positions (rows 26, 28, ... 172): a dark picture (0) beside an
// outside of 0.03 - d at even positions and 0.03 + d at odd ones. The step
// at column 50 is the strongest at the 32 positions i with i % 7 in
// {0, 1, 4}, 16 even and 16 odd; elsewhere a bright line beside it wins.
// For d = 0.02 the variance of the outside samples computes to exactly the
// double 0.0004.
TEST(FitEdgeLines, SparseEdgeBesideASurroundVaryingByExactlyTheLimit) {
    struct Case {
        double ripple;
        bool fitted;
    };
    const Case cases[] = {{0.01, true}, {0.02, false}};
    const std::uint64_t lines[] = {44, 52, 45, 53, 51, 44};
    for (const Case& k : cases) {
        LumaRaster r = filled_raster(200, 200, 0.0);
        std::size_t next_line = 0;
        for (std::uint64_t i = 0; i < 74; ++i) {
            const std::uint64_t row = 26 + 2 * i;
            paint(r, 0, row, 50, row + 2, i % 2 == 1 ? 0.03 + k.ripple : 0.03 - k.ripple);
            if (i % 7 == 0 || i % 7 == 1 || i % 7 == 4) continue;
            const std::uint64_t c = lines[next_line++ % 6];
            paint(r, c, row, c + 1, row + 2, 1.0);
        }
        const EdgeFits fits = fit_edge_lines(box(50, 20, 150, 180), r, kNoPolarities, 0.5);
        SCOPED_TRACE(k.ripple);
        ASSERT_EQ(fits[kEdgeLeft].has_value(), k.fitted);
        if (k.fitted) {
            EXPECT_EQ(*fits[kEdgeLeft], (EdgeFit{0.0, {50.0, 20.0}, {50.0, 180.0}}));
        }
    }
}

// The left edge of the box (40,10)-(600,74) in a 1000-pixel-wide raster: 60
// positions, rows 12 to 71, and a dark outside up to column
// 41 + (100 + d^2) / 250 on the row d below row 42, an edge bowing out of
// the box (the chord near 45.5). Its best line, at column 42, keeps 51 of
// the 60 points: exactly 0.85 of the positions, which is not clearly too
// few for a line, so no parabola is tried and the fit stays by the line
// rather than on the chord.
TEST(FitEdgeLines, LineKeepingExactly85PercentOfThePositionsIsNotReplaced) {
    LumaRaster r = filled_raster(1000, 90, 0.8);
    for (std::int64_t y = 0; y < 90; ++y) {
        const std::int64_t d = y - 42;
        const auto edge = static_cast<std::uint64_t>(41 + (100 + d * d) / 250);
        paint(r, 0, static_cast<std::uint64_t>(y), edge, static_cast<std::uint64_t>(y) + 1, 0.1);
    }
    const EdgeFits fits = fit_edge_lines(box(40, 10, 600, 74), r, kNoPolarities, 0.5);
    ASSERT_TRUE(fits[kEdgeLeft].has_value());
    EXPECT_NEAR(fits[kEdgeLeft]->p0.x, 42.0, 1.0);
    EXPECT_NEAR(fits[kEdgeLeft]->p1.x, 42.0, 1.0);
}

// Bowed left edges at the bounds of the parabola search. In a raster `width`
// pixels wide, the box (a, 10)-(width / 2, 10 + span) has its dark outside
// up to column a + (d^2 + offset) / divisor on the row d below the centre
// row, 10 + span / 2 + shift; with `every` non-zero, the rows 10 + i with
// i % every == at hold no step. The expected ends are those of the
// parabola's chord that the search settles on.
TEST(FitEdgeLines, ParabolaSearchAtItsBounds) {
    struct Case {
        const char* name;
        std::uint64_t width;
        std::uint64_t span;
        std::int64_t divisor;
        std::int64_t offset;
        std::uint64_t a;
        std::int64_t shift;
        std::uint64_t every;
        std::uint64_t at;
        std::optional<std::pair<double, double>> ends;
    };
    const Case cases[] = {
        // All 39 points lie on the parabola through subsample points 0, 5
        // and 10, which bows by exactly 2.5 % of the width; no other
        // parabola or line explains enough of them.
        {"bowed by exactly the largest bow", 1000, 50, 24, 10, 50, 2, 0, 0,
         std::pair{79.82666666666667, 71.16}},
        // The best line keeps 22 of 54 points. The parabola through
        // subsample points 0, 4 and 8 keeps 47; then the one through 0, 4
        // and 10 keeps 53, only 6 more, and the one through 0, 4 and 11
        // keeps all 54, exactly 7 more, and replaces it.
        {"exactly seven more points replace a parabola", 1000, 64, 64, 34, 40, 7, 0, 0,
         std::pair{63.34415584415584, 49.68181818181818}},
        // 99 points and a subsample of every 8th: subsample points 0, 3 and
        // 6 lie exactly 0.2 of the 120-row span apart and propose the
        // parabola through all the points.
        {"subsample points exactly a fifth of the span apart", 800, 120, 200, 131, 40, -3, 0, 0,
         std::pair{56.333333333333336, 61.33333333333333}},
        // 41 points, a subsample of every 3rd: the only parabola explaining
        // enough of them runs through subsample points 0, 4 and 7, the last
        // two exactly 0.2 of the span apart.
        {"last two subsample points exactly a fifth of the span apart", 1000, 50, 64, 42, 30, 6,
         11, 2, std::pair{44.504347826086956, 34.98929765886288}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::uint64_t top = 10;
        const std::uint64_t bottom = top + k.span;
        const auto centre = static_cast<std::int64_t>(top + k.span / 2) + k.shift;
        LumaRaster r = filled_raster(k.width, bottom + 10, 0.8);
        for (std::uint64_t y = top; y < bottom + 10; ++y) {
            if (k.every != 0 && (y - top) % k.every == k.at) continue;
            const std::int64_t d = static_cast<std::int64_t>(y) - centre;
            const auto edge = k.a + static_cast<std::uint64_t>((d * d + k.offset) / k.divisor);
            paint(r, 0, y, edge, y + 1, 0.1);
        }
        const EdgeFits fits =
            fit_edge_lines(box(k.a, top, k.width / 2, bottom), r, kNoPolarities, 0.5);
        ASSERT_EQ(fits[kEdgeLeft].has_value(), k.ends.has_value());
        if (!k.ends) continue;
        EXPECT_NEAR(fits[kEdgeLeft]->p0.x, k.ends->first, 1e-9);
        EXPECT_NEAR(fits[kEdgeLeft]->p1.x, k.ends->second, 1e-9);
        EXPECT_EQ(fits[kEdgeLeft]->p0.y, static_cast<double>(top));
        EXPECT_EQ(fits[kEdgeLeft]->p1.y, static_cast<double>(bottom));
    }
}

}  // namespace
}  // namespace kestrine
