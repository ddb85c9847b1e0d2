#include "detect/sprockets/perforation_rows.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace kestrine {

void PrintTo(const PerforationRows& r, std::ostream* os) {
    *os << "{top " << r.top_found << " " << r.top_inset << ", bottom " << r.bottom_found << " "
        << r.bottom_inset << "}";
}

namespace {

constexpr double kFilm = 0.3;
constexpr double kHole = 1.0;

// A strip of film around a box, drawn in side rows: side row r is image row r
// on top and H - 1 - r at the bottom.
struct Film {
    LumaRaster raster;

    Film(std::uint64_t w, std::uint64_t h) {
        raster.width = w;
        raster.height = h;
        raster.samples.assign(w * h, kFilm);
    }

    std::uint64_t image_row(PerforationSide side, std::uint64_t r) const {
        return side == PerforationSide::kTop ? r : raster.height - 1 - r;
    }

    void fill(PerforationSide side, std::uint64_t r, std::uint64_t x0, std::uint64_t x1, double v) {
        const std::uint64_t y = image_row(side, r);
        for (std::uint64_t x = x0; x < x1; ++x) raster.samples[x + raster.width * y] = v;
    }

    // `count` runs of `length` columns every `pitch` columns from column x0,
    // on the side rows first..last.
    void holes(PerforationSide side, std::uint64_t first, std::uint64_t last, std::uint64_t x0,
               std::uint64_t pitch, std::uint64_t length, std::uint64_t count) {
        for (std::uint64_t r = first; r <= last; ++r) {
            for (std::uint64_t k = 0; k < count; ++k) {
                fill(side, r, x0 + k * pitch, x0 + k * pitch + length, kHole);
            }
        }
    }
};

// The hole rows read the edges and angle alone: the state is left as "no
// candidate".
FrameCandidate box(std::uint64_t left, std::uint64_t top, std::uint64_t right, std::uint64_t bottom,
                   double angle = 0.0) {
    return test_support::frame_box(left, top, right, bottom, angle, 0.0, kStateNone);
}

constexpr PerforationSide kSides[] = {PerforationSide::kTop, PerforationSide::kBottom};

// A 240-pixel square box (pitch P = 20, clearance 4) 40 rows from the top and
// the bottom of a 300 x 320 raster; hole rows are drawn on both sides alike.
TEST(PerforationRows, HoleRowsBesideTheBoxAndTheirClearance) {
    enum class Tail { kNone, kOverHoles, kBeforeHoles, kAfterHoles, kBetweenHoles };
    struct Case {
        const char* name;
        std::uint64_t count = 12;
        std::uint64_t length = 8;
        std::uint64_t pitch = 20;
        std::uint64_t first_row = 33;
        std::uint64_t last_row = 38;
        Tail tail = Tail::kNone;
        std::uint64_t tail_length = 3;
        bool step_below_top = false;
        PerforationRows expected;
    };
    const Case cases[] = {
        {.name = "twelve holes", .expected = {true, 42, true, 42}},
        // good = 7 pairs of neighbours is one short of a hole row.
        {.name = "eight holes", .count = 8, .expected = {}},
        {.name = "nine holes", .count = 9, .expected = {true, 42, true, 42}},
        {.name = "two hole rows", .first_row = 37, .expected = {}},
        {.name = "three hole rows", .first_row = 36, .expected = {true, 42, true, 42}},
        // The scan runs over side rows 40 - w / 30 = 32 to 40 + w / 13 = 57.
        {.name = "hole rows 32 to 34", .first_row = 32, .last_row = 34,
         .expected = {true, 38, true, 38}},
        {.name = "hole rows 31 to 33", .first_row = 31, .last_row = 33, .expected = {}},
        {.name = "hole rows 55 to 57", .first_row = 55, .last_row = 57,
         .expected = {true, 61, true, 61}},
        {.name = "hole rows 56 to 58", .first_row = 56, .last_row = 58, .expected = {}},
        {.name = "holes 0.2 pitch long", .length = 4, .expected = {true, 42, true, 42}},
        {.name = "holes 0.7 pitch long", .length = 14, .expected = {}},
        {.name = "pitch 10 % off", .count = 10, .pitch = 22, .expected = {true, 42, true, 42}},
        {.name = "pitch 15 % off", .count = 10, .pitch = 23, .expected = {}},
        // Narrow runs over the holes carry the row two rows further.
        {.name = "rounded hole ends", .tail = Tail::kOverHoles, .expected = {true, 44, true, 44}},
        // The narrow runs may be 2 to w / 16 = 15 columns long, and must
        // share a column with the holes.
        {.name = "rounded hole ends 2 columns wide",
         .tail = Tail::kOverHoles,
         .tail_length = 2,
         .expected = {true, 44, true, 44}},
        {.name = "rounded hole ends 15 columns wide",
         .count = 11,
         .tail = Tail::kOverHoles,
         .tail_length = 15,
         .expected = {true, 44, true, 44}},
        {.name = "runs ending where the holes begin",
         .tail = Tail::kBeforeHoles,
         .expected = {true, 42, true, 42}},
        {.name = "runs beginning where the holes end",
         .tail = Tail::kAfterHoles,
         .expected = {true, 42, true, 42}},
        {.name = "runs between holes",
         .tail = Tail::kBetweenHoles,
         .expected = {true, 42, true, 42}},
        // The film below the top row steps from 0.7 to 0.55: 4 more rows.
        {.name = "hole edge step", .step_below_top = true, .expected = {true, 46, true, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Film film(300, 320);
        for (PerforationSide side : kSides) {
            film.holes(side, c.first_row, c.last_row, 36, c.pitch, c.length, c.count);
            if (c.tail != Tail::kNone) {
                const std::uint64_t x0 = c.tail == Tail::kOverHoles     ? 36 + 2
                                         : c.tail == Tail::kBeforeHoles ? 36 - c.tail_length
                                         : c.tail == Tail::kAfterHoles  ? 36 + c.length
                                                                        : 36 + 12;
                film.holes(side, 39, 40, x0, c.pitch, c.tail_length, c.count);
            }
        }
        if (c.step_below_top) {
            for (std::uint64_t r = 39; r <= 44; ++r) {
                film.fill(PerforationSide::kTop, r, 0, 300, 0.7);
            }
            for (std::uint64_t r = 45; r <= 50; ++r) {
                film.fill(PerforationSide::kTop, r, 0, 300, 0.55);
            }
        }
        EXPECT_EQ(find_perforation_rows(film.raster, box(30, 40, 270, 280)), c.expected);
    }
}

// Boxes must be at least 180 wide and within 4 % of square; the holes are
// drawn to suit each box (12 holes about w / 12 apart), so only the gate
// decides.
TEST(PerforationRows, OnlyNearlySquareBoxesOfSomeSizeAreSearched) {
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        bool found;
    };
    const Case cases[] = {
        {180, 180, true}, {179, 179, false}, {240, 250, true}, {240, 251, false},
        {240, 231, true}, {240, 230, false}, {200, 193, true}, {200, 192, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const std::uint64_t pitch = (c.width + 6) / 12;
        const std::uint64_t length = pitch * 2 / 5;
        Film film(c.width + 60, c.height + 80);
        for (PerforationSide side : kSides) film.holes(side, 33, 38, 32, pitch, length, 12);
        const PerforationRows rows =
            find_perforation_rows(film.raster, box(30, 40, 30 + c.width, 40 + c.height));
        EXPECT_EQ(rows.top_found, c.found);
        EXPECT_EQ(rows.bottom_found, c.found);
    }
}

// A box reaching to 2 rows above the bottom border of a 300 x 300 raster,
// with the top hole row found (inset 59): holes cut by the bottom border
// (0.15 pitch long, too short for a hole row) on the side rows 0..depth.
TEST(PerforationRows, HolesCutByTheFarBorderCompleteAOneSidedFind) {
    struct Case {
        const char* name;
        std::uint64_t depth;
        std::uint64_t cut_count;
        std::uint64_t offset;  // of the cut holes against the top holes
        PerforationRows expected;
        std::uint64_t box_bottom = 298;
        std::uint64_t deep_length = 3;  // of the cut holes below side row 0
        std::uint64_t top_length = 8;
    };
    const Case cases[] = {
        // 4 + max(2, 3) + 2
        {"cut to side row 3", 3, 12, 0, {true, 59, true, 9}},
        {"cut to side row 1", 1, 12, 0, {true, 59, true, 8}},
        {"eight lined up", 3, 8, 0, {true, 59, true, 9}},
        {"seven lined up", 3, 7, 0, {true, 59, false, 0}},
        // Still cut at side row floor(w / 36) = 6: not a border artefact.
        {"cut to side row 6", 6, 12, 0, {true, 59, false, 0}},
        {"half a pitch off", 3, 12, 10, {true, 59, false, 0}},
        // The box may end up to w / 40 = 6 rows from the far border.
        {"box 6 rows from the border", 3, 12, 0, {true, 59, true, 12}, 294},
        {"box 7 rows from the border", 3, 12, 0, {true, 59, false, 0}, 293},
        // Runs of 2 columns still carry the cut holes deeper: 4 + 5 + 2.
        {"cut holes 2 columns wide below side row 0", 5, 12, 0, {true, 59, true, 11}, 298, 2},
        // Holes of 0.2 pitches are holes to line up with.
        {"top holes 4 columns wide", 3, 12, 0, {true, 59, true, 9}, 298, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Film film(300, 300);
        film.holes(PerforationSide::kTop, 50, 55, 36, 20, c.top_length, 12);
        // Centred on the top holes' centres (36 + 4 + 20 k) unless offset.
        film.holes(PerforationSide::kBottom, 0, 0, 39 + c.offset, 20, 3, c.cut_count);
        film.holes(PerforationSide::kBottom, 1, c.depth, 39 + c.offset, 20, c.deep_length,
                   c.cut_count);
        EXPECT_EQ(find_perforation_rows(film.raster, box(30, 58, 270, c.box_bottom)), c.expected);
    }
}

// A 1200-pixel box (pitch 100, clearance 9) 100 rows below the top of a
// 1260 x 1300 raster and 2 above its bottom: the top hole row, side rows 45
// to 75, gives the inset 84, and holes cut by the bottom border complete
// the find when their centres lie less than 0.13 pitches, 13 columns, from
// the top holes' centres.
TEST(PerforationRows, CutHolesLineUpWithinThirteenPercentOfThePitch) {
    struct Case {
        std::uint64_t offset;
        PerforationRows expected;
    };
    const Case cases[] = {{12, {true, 84, true, 14}}, {13, {true, 84, false, 0}}};
    for (const Case& c : cases) {
        Film film(1260, 1300);
        film.holes(PerforationSide::kTop, 45, 75, 40, 100, 40, 12);
        film.holes(PerforationSide::kBottom, 0, 3, 53 + c.offset, 100, 15, 12);
        EXPECT_EQ(find_perforation_rows(film.raster, box(30, 100, 1230, 1298)), c.expected)
            << c.offset;
    }
}

// A hole row must end more than 8 rows before the raster's far border. Here
// a box hangs off the bottom of a raster 60 rows high, so the top strip ends
// at that border; the same holes, seen from the bottom border (side rows
// 7..14 or 8..14), are the bottom side's row, inset 18.
TEST(PerforationRows, RowNearTheFarBorderIsNotTheSidesRow) {
    struct Case {
        std::uint64_t last_row;
        PerforationRows expected;
    };
    const Case cases[] = {{51, {true, 55, true, 18}}, {52, {false, 0, true, 18}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_row);
        Film film(300, 60);
        film.holes(PerforationSide::kTop, 45, c.last_row, 36, 20, 8, 12);
        EXPECT_EQ(find_perforation_rows(film.raster, box(30, 50, 270, 290)), c.expected);
    }
}

// The box is read in the raster turned by its angle: turned half round, the
// holes above the box's top in the raster lie below it in the view.
TEST(PerforationRows, ReadsTheRasterTurnedByTheBoxAngle) {
    Film film(300, 320);
    film.holes(PerforationSide::kTop, 33, 38, 36, 20, 8, 12);
    EXPECT_EQ(find_perforation_rows(film.raster, box(30, 40, 270, 280, 0.0)),
              (PerforationRows{true, 42, false, 0}));
    EXPECT_EQ(find_perforation_rows(film.raster, box(30, 40, 270, 280, 180.0)),
              (PerforationRows{false, 0, true, 42}));
}

// The step under a hole row: the sample 2 side rows past row a above 0.5,
// 0.085 to 0.27 above the sample 7 rows past a, which the row after keeps
// within 0.045. The rows around them hold values that would break any test
// reading the wrong row.
TEST(PerforationRows, StepTestReadsTwoSevenAndEightRowsPastTheHoles) {
    struct Case {
        double edge;
        double level;
        double next;
        bool holds;
    };
    const Case cases[] = {
        {0.7, 0.55, 0.55, true},  {0.5, 0.35, 0.35, false}, {0.7, 0.62, 0.62, false},
        {0.7, 0.42, 0.42, false}, {0.7, 0.55, 0.6, false},  {0.7, 0.55, 0.59, true},
        // 0.77 - 0.5 is exactly the double 0.27, no longer a moderate step.
        {0.77, 0.5, 0.5, false},
    };
    constexpr std::uint64_t kLeft = 20;
    constexpr std::uint64_t kX = 5;
    constexpr std::uint64_t kA = 10;
    for (PerforationSide side : kSides) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << (side == PerforationSide::kTop ? "top " : "bottom ") << c.edge << " "
                         << c.level << " " << c.next);
            Film film(40, 60);
            for (std::uint64_t r = kA; r <= kA + 9; ++r) film.fill(side, r, 0, 40, 0.0);
            film.fill(side, kA + 1, 0, 40, 1.0);
            film.fill(side, kA + 9, 0, 40, 1.0);
            film.fill(side, kA + 2, 0, 40, c.edge);
            film.fill(side, kA + 7, 0, 40, c.level);
            film.fill(side, kA + 8, 0, 40, c.next);
            const RotatedView view(film.raster, 0.0);
            EXPECT_EQ(count_perforation_step(view, kLeft, side, kA, kX), c.holds);
        }
    }
}

// The 4 rows more of clearance are read only under runs of w / 80 to w / 16
// columns whose window of w / 40 columns either side lies inside the box,
// and need the step in at least 10 of the window's 13 columns. Top side
// only; the box and raster are those of the first test. With the holes from
// column 40, the last one is centred at w - w / 40 in the box.
TEST(PerforationRows, StepUnderTheHolesIsReadUnderHoleSizedRunsInsideTheBox) {
    struct Case {
        const char* name;
        std::uint64_t holes_x0;
        std::uint64_t tail_length;  // of rounded ends on rows 39..41, 0 for none
        std::uint64_t step_x0;      // image columns [step_x0, step_x1) step
        std::uint64_t step_x1;
        std::uint64_t expected_top;
    };
    const Case cases[] = {
        // The last hole's window would take column w, the box's right edge.
        {"window reaching the box's right edge", 40, 0, 258, 271, 42},
        // The 10th hole (centre 214 in the box) has the step in 211..220.
        {"step in ten columns up to the window's end", 40, 0, 241, 251, 46},
        {"step in nine columns up to the window's end", 40, 0, 242, 251, 42},
        // Rounded ends of w / 80 = 3 columns two rows before the last carry
        // the step test; the step then lies 2 and 7 rows past row 41.
        {"rounded ends of w / 80 columns", 36, 3, 30, 270, 49},
        {"rounded ends of 2 columns", 36, 2, 30, 270, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Film film(300, 320);
        film.holes(PerforationSide::kTop, 33, 38, c.holes_x0, 20, 8, 12);
        std::uint64_t last = 38;
        if (c.tail_length != 0) {
            film.holes(PerforationSide::kTop, 39, 41, c.holes_x0 + 2, 20, c.tail_length, 12);
            last = 41;
        }
        for (std::uint64_t r = last + 1; r <= last + 6; ++r) {
            film.fill(PerforationSide::kTop, r, c.step_x0, c.step_x1, 0.7);
        }
        for (std::uint64_t r = last + 7; r <= last + 12; ++r) {
            film.fill(PerforationSide::kTop, r, c.step_x0, c.step_x1, 0.55);
        }
        EXPECT_EQ(find_perforation_rows(film.raster, box(30, 40, 270, 280)),
                  (PerforationRows{true, c.expected_top, false, 0}));
    }
}

// A one-sided find is completed by holes cut at the far border only when it
// lies at least w / 30 = 8 rows in. Box 240 square 9 rows below the top of a
// raster 251 high, 2 above its bottom; the top holes run from row 0.
TEST(PerforationRows, CutHolesCompleteOnlyAFindAtLeastAThirtiethOfTheWidthIn) {
    struct Case {
        std::uint64_t last_row;
        PerforationRows expected;
    };
    // Inset last + 4; the cut row's inset 4 + max(2, 3) + 2.
    const Case cases[] = {{4, {true, 8, true, 9}}, {3, {true, 7, false, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_row);
        Film film(300, 251);
        film.holes(PerforationSide::kTop, 0, c.last_row, 36, 20, 8, 12);
        film.holes(PerforationSide::kBottom, 0, 3, 39, 20, 3, 12);
        EXPECT_EQ(find_perforation_rows(film.raster, box(30, 9, 270, 249)), c.expected);
    }
}

}  // namespace
}  // namespace kestrine
