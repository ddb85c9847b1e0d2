#include "detect/squares/border_lines.hpp"
#include "detect/squares/film_base_edge.hpp"

#include "detect/squares/gap_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace kestrine {
namespace {

using testing::draw_raster;

// 288 x 192 rasters: find_border_line samples the columns 73, 76, ..., 214
// (3i + 73), the left half i = 0 .. 23 and the right half i = 24 .. 47; the
// step spans f = 1 row, searched up to row 20, and a black band may end
// before row 13.
constexpr std::uint64_t kWidth = 288;
constexpr std::uint64_t kHeight = 192;

using Profile = std::function<double(std::int64_t x, std::uint64_t distance)>;

// A raster drawn by distance from the given side's edge, so that one profile
// serves as a top border and, flipped, as a bottom border.
LumaRaster draw_border(std::uint64_t height, BorderSide side, const Profile& value) {
    return draw_raster(kWidth, height, [&](std::int64_t x, std::uint64_t y) {
        return value(x, side == BorderSide::kTop ? y : height - 1 - y);
    });
}

// The number of a sampled column (exact for the sampled ones only).
std::int64_t column_index(std::int64_t x) { return (x - 73) / 3; }

// A dark border of `rows` rows at `dark`, then film at `film`.
Profile border(std::uint64_t rows, double dark = 0.05, double film = 0.6) {
    return [=](std::int64_t, std::uint64_t d) { return d < rows ? dark : film; };
}

// A dark border whose thickness depends on the column.
Profile border_by_column(std::function<std::uint64_t(std::int64_t)> rows) {
    return [=](std::int64_t x, std::uint64_t d) { return d < rows(x) ? 0.05 : 0.6; };
}

// The edge rows 0 .. 8 near black, then four given rows 9 .. 12, then white.
Profile ramp(double r9, double r10, double r11, double r12) {
    return [=](std::int64_t, std::uint64_t d) {
        switch (d) {
            case 9: return r9;
            case 10: return r10;
            case 11: return r11;
            case 12: return r12;
            default: return d < 9 ? 0.05 : 1.0;
        }
    };
}

// Ten border rows, `extra` rows deeper (an outlier to the line) in the first
// `lefts` sampled columns of the left half and the first `rights` of the
// right half.
Profile with_deeper_columns(unsigned lefts, unsigned rights, std::uint64_t extra) {
    return border_by_column([=](std::int64_t x) -> std::uint64_t {
        const std::int64_t i = column_index(x);
        const bool deeper = (i < lefts) || (i >= 24 && i < 24 + rights);
        return deeper ? 10 + extra : 10;
    });
}

// A black band of `rows` rows (0.02), then film at `film`; `deeper` columns
// as above carry a band three rows longer.
Profile black_band(std::uint64_t rows, double film, unsigned lefts = 0, unsigned rights = 0) {
    return [=](std::int64_t x, std::uint64_t d) {
        const std::int64_t i = column_index(x);
        const bool deeper = (i < lefts) || (i >= 24 && i < 24 + rights);
        return d < rows + (deeper ? 3 : 0) ? 0.02 : film;
    };
}

struct LineCase {
    const char* name;
    BorderVariant variant;
    Profile profile;
    BorderLine expected;
    std::uint64_t height = kHeight;
};

constexpr BorderLine kNone{};

void expect_line(const BorderLine& got, const BorderLine& expected) {
    EXPECT_EQ(got.found, expected.found);
    if (!expected.found || !got.found) return;
    EXPECT_DOUBLE_EQ(got.position, expected.position);
    EXPECT_DOUBLE_EQ(got.slope, expected.slope);
    EXPECT_DOUBLE_EQ(got.support, expected.support);
}

void run_on_both_sides(const LineCase& c) {
    for (const BorderSide side : {BorderSide::kTop, BorderSide::kBottom}) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << (side == BorderSide::kTop ? " (top)" : " (bottom)"));
        expect_line(find_border_line(draw_border(c.height, side, c.profile), side, c.variant),
                    c.expected);
    }
}

TEST(FindBorderLine, PointWhereTheDarkBorderEnds) {
    const auto ordinary = BorderVariant::kOrdinary;
    const auto skip_bright = BorderVariant::kSkipBright;
    const LineCase cases[] = {
        // Steps of rows 9 and 10 are equal; the later one gives the row.
        {"flat border", ordinary, border(10), {true, 10.5, 0.0, 1.0}},
        {"edge row just dark enough", ordinary, border(10, 0.29), {true, 10.5, 0.0, 1.0}},
        {"edge row too bright", ordinary, border(10, 0.3), kNone},
        {"step too weak", ordinary, border(10, 0.05, 0.14), kNone},
        // The search ends at row 20 (H / 9 - 1), reading row 21.
        {"border ending at the last step", ordinary, border(21), {true, 20.5, 0.0, 1.0}},
        {"border too deep for the search", ordinary, border(22), kNone},
        // On a raster taller than 600 rows the step spans two rows each way,
        // and points up to 5.12 rows off the line still count.
        {"tall raster", ordinary, border(10), {true, 11.5, 0.0, 1.0}, 640},
        {"tall raster, deeper columns",
         ordinary,
         with_deeper_columns(10, 9, 5),
         {true, 11.5, 0.0, 1.0},
         640},
        // The winning step's darker side (0.42) is not dark; it passes as the
        // top of a ramp rising from near black.
        {"ramp", ordinary, ramp(0.05, 0.1, 0.42, 0.45), {true, 12.5, 0.0, 1.0}},
        {"ramp with a flat foot", ordinary, ramp(0.05, 0.05, 0.42, 0.45), kNone},
        {"ramp from a grey foot", ordinary, ramp(0.12, 0.15, 0.42, 0.45), kNone},
        {"ramp too bright", ordinary, ramp(0.05, 0.1, 0.5, 0.55), kNone},
        // With skip_bright only steps from a dark row may win.
        {"ramp, skip bright", skip_bright, ramp(0.05, 0.1, 0.42, 0.45), {true, 10.5, 0.0, 1.0}},
        {"edge row bright, skip bright", skip_bright, border(10, 0.3), kNone},
    };
    for (const LineCase& c : cases) run_on_both_sides(c);
}

TEST(FindBorderLine, BlackBandEnd) {
    const auto black = BorderVariant::kBlackBand;
    const LineCase cases[] = {
        {"band of 8 rows", black, black_band(8, 0.2), {true, 9.5, 0.0, 1.0}},
        // The band may end at row 12 at the latest (H / 14 = 13).
        {"band of 12 rows", black, black_band(12, 0.2), {true, 13.5, 0.0, 1.0}},
        {"band still dark at row 13", black, black_band(13, 0.2), kNone},
        {"bright film after the band", black, black_band(8, 0.3), kNone},
        // The band must start at the edge.
        {"band not black", black, [](std::int64_t, std::uint64_t d) { return d < 8 ? 0.05 : 0.2; },
         kNone},
        {"36 points on the line", black, black_band(8, 0.2, 6, 6), {true, 9.5, 0.0, 36.0 / 48.0}},
        {"35 points on the line", black, black_band(8, 0.2, 7, 6), kNone},
    };
    for (const LineCase& c : cases) run_on_both_sides(c);
}

TEST(FindBorderLine, SlopeFromTheMediansOfTheHalves) {
    const auto ordinary = BorderVariant::kOrdinary;
    // Border rows 10 + floor(i / 8) in sampled column i: the halves' median
    // rows are 11.5 and 14.5 at median columns 107.5 and 179.5, so the slope
    // is 3 / 72; the offsets row - (column - 144) x slope are
    // 10.5 + 71 / 24 - (i mod 8) / 8, whose median lies 7 / 16 below the top.
    const auto tilted = [](std::int64_t x) -> std::uint64_t {
        return 10 + static_cast<std::uint64_t>(std::max<std::int64_t>(x - 73, 0) / 24);
    };
    // Mirrored, the columns read are the same but the offsets are measured
    // from 144, half a column off their own centre (143.5).
    const auto mirrored = [=](std::int64_t x) { return tilted(287 - x); };
    const auto steep = [](std::int64_t x) -> std::uint64_t {
        return 10 + static_cast<std::uint64_t>(std::max<std::int64_t>(x - 73, 0) / 18);
    };
    const LineCase cases[] = {
        {"tilted",
         ordinary,
         border_by_column(tilted),
         {true, 10.5 + 71.0 / 24.0 - 7.0 / 16.0, 3.0 / 72.0, 1.0}},
        {"tilted the other way",
         ordinary,
         border_by_column(mirrored),
         {true, 10.5 + 70.0 / 24.0 - 7.0 / 16.0, -3.0 / 72.0, 1.0}},
        // Rows 10 + floor(i / 6): medians 12 and 16, slope 4 / 72 > 0.045.
        {"too steep", ordinary, border_by_column(steep), kNone},
        {"too steep the other way", ordinary,
         border_by_column([=](std::int64_t x) { return steep(287 - x); }), kNone},
    };
    for (const LineCase& c : cases) run_on_both_sides(c);
}

TEST(FindBorderLine, EnoughPointsInEachHalfAndOnTheLine) {
    const auto ordinary = BorderVariant::kOrdinary;
    // A border only in the columns left of `limit` (elsewhere the edge row
    // is bright and the column gives no point), or only right of it.
    const auto only_left_of = [](std::int64_t limit) -> Profile {
        return [=](std::int64_t x, std::uint64_t d) { return x < limit && d < 10 ? 0.05 : 0.6; };
    };
    const auto only_right_of = [](std::int64_t limit) -> Profile {
        return [=](std::int64_t x, std::uint64_t d) { return x > limit && d < 10 ? 0.05 : 0.6; };
    };
    const LineCase cases[] = {
        // 24 points on the left and 9 (up to column 169) or 10 on the right.
        {"9 points right", ordinary, only_left_of(170), kNone},
        {"10 points right", ordinary, only_left_of(173), {true, 10.5, 0.0, 34.0 / 48.0}},
        {"9 points left", ordinary, only_right_of(116), kNone},
        {"10 points left", ordinary, only_right_of(113), {true, 10.5, 0.0, 34.0 / 48.0}},
        // Columns three rows deeper are off the line (tolerance 2 rows).
        {"30 points on the line",
         ordinary,
         with_deeper_columns(9, 9, 3),
         {true, 10.5, 0.0, 30.0 / 48.0}},
        {"29 points on the line", ordinary, with_deeper_columns(10, 9, 3), kNone},
        {"2 rows off is on the line",
         ordinary,
         with_deeper_columns(10, 9, 2),
         {true, 10.5, 0.0, 1.0}},
    };
    for (const LineCase& c : cases) run_on_both_sides(c);
}

TEST(FindBorderLine, FrameReachingTheEdge) {
    // Edge row 0.1, two film rows, then a dark border to row 12: the columns
    // left of `limit` also show the frame beginning right at the edge.
    const auto edge_frame = [](std::int64_t limit) -> Profile {
        return [=](std::int64_t x, std::uint64_t d) {
            if (d == 0) return x < limit ? 0.1 : 0.05;
            if (d < 3) return x < limit ? 0.5 : 0.05;
            return d < 13 ? 0.05 : 0.6;
        };
    };
    const auto ordinary = BorderVariant::kOrdinary;
    const LineCase cases[] = {
        // Sampled columns up to 130 are 20; up to 127, 19.
        {"20 columns", ordinary, edge_frame(131), {true, 2.0, 0.0, 20.0 / 48.0}},
        {"19 columns", ordinary, edge_frame(128), {true, 13.5, 0.0, 1.0}},
        {"20 columns, skip bright",
         BorderVariant::kSkipBright,
         edge_frame(131),
         {true, 2.0, 0.0, 20.0 / 48.0}},
        // The black-band variant does not count the frame at the edge: here
        // 20 columns rise from 0.0 to 0.08 in the first rows, still inside
        // the band.
        {"20 columns, black band",
         BorderVariant::kBlackBand,
         [](std::int64_t x, std::uint64_t d) {
             if (x < 131 && d == 0) return 0.0;
             if (x < 131 && d == 2) return 0.08;
             return d < 8 ? 0.02 : 0.2;
         },
         {true, 9.5, 0.0, 1.0}},
    };
    for (const LineCase& c : cases) run_on_both_sides(c);
}

TEST(ColumnDarkCount, TwentyOfTwentyFiveSamplesBelowThreshold) {
    // Rows sampled: 24, 30, ..., 168 (6k for k = 4 .. 28).
    struct Case {
        const char* name;
        std::int64_t dark_below_row;
        double dark;
        bool expected;
    };
    const Case cases[] = {
        {"20 dark samples", 144, 0.1, true},
        {"19 dark samples", 138, 0.1, false},
        {"samples at the threshold", 144, 0.2, false},
        {"all dark", 192, 0.1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only column 1 carries the pattern; the columns beside it are black.
        const LumaRaster raster =
            draw_raster(kWidth, kHeight, [&](std::int64_t x, std::uint64_t y) {
                if (x != 1) return 0.0;
                return static_cast<std::int64_t>(y) < c.dark_below_row ? c.dark : 0.5;
            });
        EXPECT_EQ(column_dark_count(raster, kHeight, 1), c.expected);
    }
}

// sample_edge_line between the gap columns 40 and 247 reads the columns
// x_k = 40 + 3k, k = 3 .. 66, in quarters of 16 columns (up to 94, 142, 190,
// 238), and looks for the border up to D = 6 rows from the edge.
constexpr std::uint64_t kGapLeft = 40;
constexpr std::uint64_t kGapRight = 247;
std::int64_t edge_index(std::int64_t x) { return (x - 40) / 3; }

// The film base (0.8) at the edge, the holder (0.3) from a depth that may
// depend on the column.
Profile base_then_holder(std::function<std::uint64_t(std::int64_t k)> depth) {
    return [=](std::int64_t x, std::uint64_t d) { return d < depth(edge_index(x)) ? 0.8 : 0.3; };
}

TEST(SampleEdgeLine, BorderFromTheFilmBase) {
    struct Case {
        const char* name;
        Profile profile;
        BorderLine expected;
    };
    const Case cases[] = {
        {"holder 3 rows in",
         base_then_holder([](std::int64_t) { return 3; }),
         {true, 3.0, 0.0, 1.0}},
        {"holder at the search depth",
         base_then_holder([](std::int64_t) { return 6; }),
         {true, 6.0, 0.0, 1.0}},
        {"holder beyond the search depth", base_then_holder([](std::int64_t) { return 7; }), kNone},
        // The 0.9 quantile of 64 values is the 58th smallest.
        {"7 columns deeper",
         base_then_holder([](std::int64_t k) { return k >= 60 ? 5 : 3; }),
         {true, 5.0, 0.0, 1.0}},
        {"6 columns deeper",
         base_then_holder([](std::int64_t k) { return k >= 61 ? 5 : 3; }),
         {true, 3.0, 0.0, 1.0}},
        // Only 18 columns (k = 3 .. 20) show the holder within reach.
        {"18 values",
         base_then_holder([](std::int64_t k) { return k <= 20 ? 3 : 7; }),
         {true, 3.0, 0.0, 18.0 / 64.0}},
        {"17 values", base_then_holder([](std::int64_t k) { return k <= 19 ? 3 : 7; }), kNone},
        // A single darker row is a scratch or a line, not the holder.
        {"single dark row",
         [](std::int64_t, std::uint64_t d) { return d == 1 ? 0.3 : (d < 3 ? 0.8 : 0.3); },
         {true, 3.0, 0.0, 1.0}},
        // 20 values, 3 of them more than 2.5 rows from the median.
        {"17 agreeing values",
         base_then_holder([](std::int64_t k) { return k <= 19 ? 3 : (k <= 22 ? 6 : 7); }), kNone},
        // 18 values at 3 and 19 at 6: the median is 6, so those agree.
        {"the median decides which agree",
         base_then_holder([](std::int64_t k) { return k <= 20 ? 3 : (k <= 39 ? 6 : 7); }),
         {true, 6.0, 0.0, 19.0 / 64.0}},
        // The last quarter is off the base (darker than the gap level).
        {"three quarters on the base",
         [](std::int64_t x, std::uint64_t d) {
             if (edge_index(x) >= 51) return 0.5;
             return d < 3 ? 0.8 : 0.3;
         },
         kNone},
        {"one column of the last quarter on the base",
         [](std::int64_t x, std::uint64_t d) {
             if (edge_index(x) > 51) return 0.5;
             return d < 3 ? 0.8 : 0.3;
         },
         {true, 3.0, 0.0, 49.0 / 64.0}},
        // The darker rows are judged against the column's own edge sample
        // (0.83): film at 0.81 already counts as the border.
        {"threshold from the edge sample",
         [](std::int64_t, std::uint64_t d) { return d == 0 ? 0.83 : (d < 3 ? 0.81 : 0.3); },
         {true, 1.0, 0.0, 1.0}},
    };
    for (const Case& c : cases) {
        for (const BorderSide side : {BorderSide::kTop, BorderSide::kBottom}) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << (side == BorderSide::kTop ? " (top)" : " (bottom)"));
            const LumaRaster raster = draw_border(kHeight, side, c.profile);
            expect_line(sample_edge_line(0.79, 0.81, 0.0, raster, side, kGapLeft, kGapRight),
                        c.expected);
        }
    }
}

TEST(SampleEdgeLine, ValuesFollowTheFrameAngle) {
    // A flat border 3 rows in read at tan 0.01: each column's value is moved
    // to the centre column along the angle, up on the right for a top line and
    // down on the right for a bottom line; the 58th smallest value comes from
    // column 220 (top) or 67 (bottom).
    const LumaRaster top =
        draw_border(kHeight, BorderSide::kTop, base_then_holder([](std::int64_t) { return 3; }));
    expect_line(sample_edge_line(0.8, 0.8, 0.01, top, BorderSide::kTop, kGapLeft, kGapRight),
                {true, 3.0 + 76.0 * 0.01, -0.01, 1.0});
    const LumaRaster bottom =
        draw_border(kHeight, BorderSide::kBottom, base_then_holder([](std::int64_t) { return 3; }));
    expect_line(sample_edge_line(0.8, 0.8, 0.01, bottom, BorderSide::kBottom, kGapLeft, kGapRight),
                {true, 3.0 + 77.0 * 0.01, 0.01, 1.0});
}

}  // namespace
}  // namespace kestrine
