#include "detect/sprockets/perforation_bands.hpp"

#include "detect/detection/detect_photo.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

constexpr double kBackground = 0.2;
constexpr double kHole = 1.0;

// A row of bright holes: `lines` first..last (rows for a horizontal row,
// columns for a vertical one), holes of `size` positions every `pitch`
// positions from `offset`, skipping the hole numbers in `missing`.
// `extra_gap` pushes every hole from number `gap_after` on further along.
struct HoleRow {
    bool vertical = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t offset = 0;
    std::uint64_t pitch = 30;
    std::uint64_t size = 10;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> missing = {};
    std::uint64_t gap_after = 0;
    std::uint64_t extra_gap = 0;
};

LumaRaster blank(std::uint64_t w, std::uint64_t h) {
    return test_support::flat_raster(w, h, kBackground);
}

void set_bright(LumaRaster& r, bool vertical, std::uint64_t line, std::uint64_t pos) {
    const std::uint64_t x = vertical ? line : pos;
    const std::uint64_t y = vertical ? pos : line;
    r.samples[x + r.width * y] = kHole;
}

void draw(LumaRaster& r, const HoleRow& row) {
    for (std::uint64_t k = 0; k < row.count; ++k) {
        if (std::find(row.missing.begin(), row.missing.end(), k) != row.missing.end()) continue;
        std::uint64_t start = row.offset + k * row.pitch;
        if (row.extra_gap != 0 && k >= row.gap_after) start += row.extra_gap;
        for (std::uint64_t line = row.first; line <= row.last; ++line) {
            for (std::uint64_t p = start; p < start + row.size; ++p) {
                set_bright(r, row.vertical, line, p);
            }
        }
    }
}

// A solid bright stretch of positions [from, to) across the given lines.
void draw_solid(LumaRaster& r, std::uint64_t first, std::uint64_t last, std::uint64_t from,
                std::uint64_t to) {
    for (std::uint64_t line = first; line <= last; ++line) {
        for (std::uint64_t p = from; p < to; ++p) set_bright(r, false, line, p);
    }
}

struct BandCase {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    std::vector<HoleRow> rows;
    std::vector<PerforationBand> expected;
};

TEST(FindPerforationBands, GeneratedHoleRows) {
    const std::vector<BandCase> cases = {
        {"one horizontal row", 400, 300,
         {{.first = 5, .last = 20, .offset = 5, .count = 13}},
         {{false, 5, 20, 30.0}}},
        {"one vertical row", 300, 400,
         {{.vertical = true, .first = 270, .last = 285, .offset = 5, .count = 13}},
         {{true, 270, 285, 30.0}}},
        {"horizontal bands come before vertical ones", 400, 400,
         {{.vertical = true, .first = 5, .last = 20, .offset = 40, .count = 11},
          {.first = 380, .last = 395, .offset = 40, .count = 11}},
         {{false, 380, 395, 30.0}, {true, 5, 20, 30.0}}},
        {"one missing hole (a gap of two pitches) is accepted", 400, 300,
         {{.first = 5, .last = 20, .offset = 5, .count = 13, .missing = {5}}},
         {{false, 5, 20, 30.0}}},
        {"a gap of 2.2 pitches rejects the row", 400, 300,
         {{.first = 5, .last = 20, .offset = 5, .count = 11, .missing = {5}, .gap_after = 5,
           .extra_gap = 6}},
         {}},
        {"fewer than five holes", 400, 300,
         {{.first = 5, .last = 20, .offset = 5, .count = 4}},
         {}},
        {"a band across the middle is removed", 400, 100,
         {{.first = 45, .last = 54, .offset = 5, .count = 13}},
         {}},
        {"a band centred at exactly 35 % stays", 400, 100,
         {{.first = 30, .last = 40, .offset = 5, .count = 13}},
         {{false, 30, 40, 30.0}}},
        {"a thin band touching row 0 stays", 400, 100,
         {{.first = 0, .last = 1, .offset = 5, .pitch = 50, .size = 20, .count = 8}},
         {{false, 0, 1, 50.0}}},
        {"the same thin band three rows lower is removed", 400, 100,
         {{.first = 3, .last = 4, .offset = 5, .pitch = 50, .size = 20, .count = 8}},
         {}},
        {"the same thin band one row lower is removed", 400, 100,
         {{.first = 1, .last = 2, .offset = 5, .pitch = 50, .size = 20, .count = 8}},
         {}},
        // The vertical mask is transposed from the row mask in tiles of 64
        // by 64: a band's last column may be a tile's last column or the
        // raster's, in a partial tile or a whole one.
        {"a vertical row ending on a tile's last column", 300, 400,
         {{.vertical = true, .first = 48, .last = 63, .offset = 5, .count = 13}},
         {{true, 48, 63, 30.0}}},
        {"a vertical row ending on the raster's last column", 300, 400,
         {{.vertical = true, .first = 284, .last = 299, .offset = 5, .count = 13}},
         {{true, 284, 299, 30.0}}},
        {"a vertical row ending on the last column of a whole tile", 320, 400,
         {{.vertical = true, .first = 304, .last = 319, .offset = 5, .count = 13}},
         {{true, 304, 319, 30.0}}},
        // A hole over rows 59..68 crosses the tiles' row boundary; losing row
        // 63 would cut it into runs of 4 and 5 and push its start 5 rows on,
        // a quarter pitch.
        {"a vertical row with a hole across the tiles' row boundary", 300, 400,
         {{.vertical = true, .first = 240, .last = 255, .offset = 19, .pitch = 20, .count = 18}},
         {{true, 240, 255, 20.0}}},
        // Five holes of 8 rows in 400: exactly the least bright share, 10 %,
        // with the last hole ending on the raster's last row.
        {"a vertical row at exactly the least share, ending on the last row", 300, 400,
         {{.vertical = true, .first = 270, .last = 285, .offset = 272, .size = 8, .count = 5}},
         {{true, 270, 285, 30.0}}},
        // The bounds of a band's measures, each met exactly.
        {"a pitch of exactly the least gap, 12 of 400", 400, 300,
         {{.first = 5, .last = 14, .offset = 5, .pitch = 12, .size = 6, .count = 30}},
         {{false, 5, 14, 12.0}}},
        {"holes a quarter of the pitch long", 400, 300,
         {{.first = 5, .last = 20, .offset = 5, .pitch = 40, .size = 10, .count = 9}},
         {{false, 5, 20, 40.0}}},
        {"holes 0.8 of the pitch long", 400, 300,
         {{.first = 5, .last = 20, .offset = 5, .pitch = 40, .size = 32, .count = 9}},
         {{false, 5, 20, 40.0}}},
        {"a band as thick as its pitch stays", 400, 300,
         {{.first = 5, .last = 34, .offset = 5, .count = 13}},
         {{false, 5, 34, 30.0}}},
        {"a band 3 rows thick, 0.12 of its pitch 25, stays", 400, 100,
         {{.first = 10, .last = 12, .offset = 5, .pitch = 25, .count = 15}},
         {{false, 10, 12, 25.0}}},
        {"a thin band touching the last row stays", 400, 100,
         {{.first = 98, .last = 99, .offset = 5, .pitch = 50, .size = 20, .count = 8}},
         {{false, 98, 99, 50.0}}},
        {"a band centred at exactly 65 % stays", 400, 100,
         {{.first = 60, .last = 70, .offset = 5, .count = 13}},
         {{false, 60, 70, 30.0}}},
        // A strip must be shallower than the raster: 4 rows of raster have
        // none, 5 rows one.
        {"a raster 5 rows high", 400, 5,
         {{.first = 0, .last = 1, .offset = 5, .count = 13}},
         {{false, 0, 1, 30.0}}},
        {"a raster 4 rows high", 400, 4,
         {{.first = 0, .last = 1, .offset = 5, .count = 13}},
         {}},
        // Two rows of holes 18 positions apart along the line: no strip
        // holding both is regular (together they make runs of 34, more than
        // 0.8 of the pitch), so each gives its own candidates, and one line
        // between them still joins them into one band.
        {"rows one line apart join", 400, 300,
         {{.first = 10, .last = 19, .offset = 5, .pitch = 40, .size = 16, .count = 9},
          {.first = 21, .last = 30, .offset = 23, .pitch = 40, .size = 16, .count = 9}},
         {{false, 10, 30, 40.0}}},
        {"rows two lines apart stay apart", 400, 300,
         {{.first = 10, .last = 19, .offset = 5, .pitch = 40, .size = 16, .count = 9},
          {.first = 22, .last = 31, .offset = 23, .pitch = 40, .size = 16, .count = 9}},
         {{false, 10, 19, 40.0}, {false, 22, 31, 40.0}}},
        {"rows centred at 40 and 760, pitch 118", 720, 800,
         {{.first = 30, .last = 50, .offset = 10, .pitch = 118, .size = 40, .count = 6},
          {.first = 750, .last = 770, .offset = 10, .pitch = 118, .size = 40, .count = 6}},
         {{false, 30, 50, 118.0}, {false, 750, 770, 118.0}}},
    };
    for (const BandCase& c : cases) {
        LumaRaster r = blank(c.width, c.height);
        for (const HoleRow& row : c.rows) draw(r, row);
        EXPECT_EQ(find_perforation_bands(r, 0.9), c.expected) << c.name;
    }
}

TEST(FindPerforationBands, BrightShareAboveEightyPercentGivesNoBand) {
    // Five regular holes beside a solid bright stretch: the holes alone
    // would make a band, but with the stretch the strip is too bright.
    const HoleRow holes{.first = 5, .last = 20, .offset = 0, .pitch = 40, .size = 12, .count = 5};
    LumaRaster modest = blank(1000, 300);
    draw(modest, holes);
    draw_solid(modest, 5, 20, 500, 1000);  // share 0.56
    EXPECT_EQ(find_perforation_bands(modest, 0.9),
              (std::vector<PerforationBand>{{false, 5, 20, 40.0}}));

    LumaRaster bright = blank(1000, 300);
    draw(bright, holes);
    draw_solid(bright, 5, 20, 210, 1000);  // share 0.85
    EXPECT_TRUE(find_perforation_bands(bright, 0.9).empty());
}

TEST(FindPerforationBands, BrightShareOfExactlyEightyPercentStillGivesABand) {
    // 60 positions of holes and 740 of the stretch: 800 of 1000.
    LumaRaster r = blank(1000, 300);
    draw(r, {.first = 5, .last = 20, .offset = 0, .pitch = 40, .size = 12, .count = 5});
    draw_solid(r, 5, 20, 260, 1000);
    EXPECT_EQ(find_perforation_bands(r, 0.9),
              (std::vector<PerforationBand>{{false, 5, 20, 40.0}}));
}

// Five holes 30 apart, the last of another length: a run counts as a hole
// from half to 1.8 times the middle length (10) inclusive, and a row needs
// five of them.
TEST(FindPerforationBands, HolesFromHalfTo18TimesTheMiddleLengthAreRegular) {
    struct Case {
        std::uint64_t last_length;
        bool found;
    };
    const Case cases[] = {{5, true}, {4, false}, {18, true}, {19, false}};
    for (const Case& k : cases) {
        LumaRaster r = blank(400, 300);
        draw(r, {.first = 5, .last = 20, .offset = 5, .count = 4});
        draw(r, {.first = 5, .last = 20, .offset = 125, .size = k.last_length, .count = 1});
        const std::vector<PerforationBand> expected =
            k.found ? std::vector<PerforationBand>{{false, 5, 20, 30.0}}
                    : std::vector<PerforationBand>{};
        EXPECT_EQ(find_perforation_bands(r, 0.9), expected) << k.last_length;
    }
}

TEST(FindPerforationBands, NothingAtTheWhiteLevel) {
    LumaRaster r = blank(400, 300);
    draw(r, {.first = 5, .last = 20, .offset = 5, .count = 13});
    // The holes are 1.0; a threshold above them sees nothing.
    EXPECT_TRUE(find_perforation_bands(r, 1.01).empty());
}

// The pipeline clamps its white level to [0.7, 0.9]; holes exactly at the
// clamped level are bright, holes a hair below it are not. A white patch
// of 400 samples (0.33 %) lifts the 0.999 quantile to 1.0 and the level to
// its upper bound; without it, holes at 0.7 give 0.64, raised to 0.7.
TEST(FindPerforationBands, HolesExactlyAtTheClampedWhiteLevelAreBright) {
    struct Case {
        const char* name;
        double hole;
        bool white_patch;
        double expected_level;
        bool found;
    };
    const Case cases[] = {
        {"holes at the lower bound", 0.7, false, 0.7, true},
        {"holes just below the lower bound", std::nextafter(0.7, 0.0), false, 0.7, false},
        {"holes at the upper bound", 0.9, true, 0.9, true},
        {"holes just below the upper bound", std::nextafter(0.9, 0.0), true, 0.9, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LumaRaster r = blank(400, 300);
        const HoleRow row{.first = 5, .last = 20, .offset = 5, .count = 13};
        draw(r, row);
        for (std::uint64_t y = 5; y <= 20; ++y) {
            for (std::uint64_t x = 0; x < 400; ++x) {
                double& v = r.samples[x + r.width * y];
                if (v == kHole) v = k.hole;
            }
        }
        if (k.white_patch) test_support::paint_rect(r, 190, 140, 210, 160, 1.0);
        const double level = white_level(r);
        ASSERT_EQ(level, k.expected_level);
        const std::vector<PerforationBand> expected =
            k.found ? std::vector<PerforationBand>{{false, 5, 20, 30.0}}
                    : std::vector<PerforationBand>{};
        EXPECT_EQ(find_perforation_bands(r, level), expected);
    }
}

TEST(PerforationBandsTrace, TextOfTheBandList) {
    EXPECT_EQ(perforation_bands_trace_text(0.9, {}), "perforation bands (threshold 0.900): []");
    EXPECT_EQ(perforation_bands_trace_text(0.8374, {{false, 30, 50, 118.0}, {true, 3, 9, 41.5}}),
              "perforation bands (threshold 0.837): [PerforationBand { vertical: false, start: 30, "
              "end: 50, pitch: 118.0 }, PerforationBand { vertical: true, start: 3, end: 9, "
              "pitch: 41.5 }]");
}

}  // namespace
}  // namespace kestrine
