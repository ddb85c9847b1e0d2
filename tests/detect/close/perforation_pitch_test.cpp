#include "detect/close/perforation_pitch.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

constexpr double kFilmBase = 0.5;
constexpr double kBorder = 0.1;

struct Hole {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    double value = 1.0;
};

using test_support::put_pixel;

LumaRaster filled(std::uint64_t w, std::uint64_t h, double v) {
    return test_support::flat_raster(w, h, v);
}

void set(LumaRaster& r, std::uint64_t x, std::uint64_t y, double v) { put_pixel(r, x, y, v); }

// The row order reversed: the same strip seen from the other border.
LumaRaster flipped(const LumaRaster& r) {
    LumaRaster out = r;
    for (std::uint64_t y = 0; y < r.height; ++y) {
        std::copy_n(r.samples.begin() + std::ptrdiff_t(r.width * (r.height - 1 - y)), r.width,
                    out.samples.begin() + std::ptrdiff_t(r.width * y));
    }
    return out;
}

std::vector<Hole> hole_series(std::uint64_t first, std::uint64_t pitch, std::uint64_t count,
                              std::uint64_t length = 30, double value = 1.0) {
    std::vector<Hole> holes;
    for (std::uint64_t j = 0; j < count; ++j) holes.push_back({first + j * pitch, length, value});
    return holes;
}

// A strip under a dark film border of `border` rows at the top, with the
// holes lit in the 12 rows just below it.
LumaRaster half_frame_strip(std::uint64_t w, std::uint64_t h, std::uint64_t border,
                            const std::vector<Hole>& holes) {
    LumaRaster r = filled(w, h, kFilmBase);
    for (std::uint64_t y = 0; y < border; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) set(r, x, y, kBorder);
    }
    for (const Hole& hole : holes) {
        for (std::uint64_t y = border; y < border + 12; ++y) {
            for (std::uint64_t x = hole.start; x < hole.start + hole.length; ++x)
                set(r, x, y, hole.value);
        }
    }
    return r;
}

// Ten holes 75 pixels apart; with a = 375 that is a / 5, a plausible pitch.
LumaRaster regular_strip(std::uint64_t border = 20) {
    return half_frame_strip(800, 500, border, hole_series(20, 75, 10));
}

TEST(HalfFramePerforation, FindsTheRegularPitchUnderEitherBorder) {
    struct Case {
        std::string name;
        LumaRaster raster;
        std::uint64_t a;
        bool found;
    };
    std::vector<Case> cases = {
        {"top border", regular_strip(), 375, true},
        {"bottom border", flipped(regular_strip()), 375, true},
        {"a / H = 0.6 is no film height", regular_strip(), 300, false},
        // 124 of 500 rows: a border a quarter of the height deep (less a row)
        // is no film border.
        {"border too deep", regular_strip(124), 375, false},
        {"border just shallow enough", regular_strip(123), 375, true},
    };
    for (const Case& c : cases) {
        const HalfFramePerforation got = half_frame_perforation_test(c.raster, c.a);
        EXPECT_EQ(got.found, c.found) << c.name;
        if (c.found) {
            EXPECT_DOUBLE_EQ(got.pitch, 75.0) << c.name;
        }
    }
}

TEST(HalfFramePerforation, TopBorderNeedsMoreThan25DarkSampleColumnsInRow2) {
    // A sample of exactly 0.2 is not dark for the border choice but still
    // belongs to the dark run of its column, so the holes stay intact.
    for (const int lit : {6, 7}) {
        LumaRaster r = regular_strip();
        for (int k = 0; k < lit; ++k) set(r, std::uint64_t(2 * k + 1) * 800 / 64, 2, 0.2);
        EXPECT_EQ(half_frame_perforation_test(r, 375).found, lit == 6) << lit << " lit columns";
    }
}

TEST(HalfFramePerforation, HolesDimmerThanTheFirstThresholdStillCount) {
    // Every other hole at 0.95: the thresholds 0.97 and 0.99 see five holes
    // two pitches apart (not enough support), 0.93 sees all ten.
    std::vector<Hole> holes = hole_series(20, 75, 10);
    for (std::size_t j = 1; j < holes.size(); j += 2) holes[j].value = 0.95;
    const HalfFramePerforation got =
        half_frame_perforation_test(half_frame_strip(800, 500, 20, holes), 375);
    ASSERT_TRUE(got.found);
    EXPECT_DOUBLE_EQ(got.pitch, 75.0);
}

TEST(HalfFramePerforation, TheSeriesWithMoreHolesWinsOverAllThresholds) {
    // Six bright holes 76 apart are found at 0.97; eight dimmer ones 74 apart
    // only at 0.93, and they line up more holes.
    std::vector<Hole> holes = hole_series(20, 76, 6);
    const std::vector<Hole> dim = hole_series(20 + 5 * 76 + 113, 74, 8, 30, 0.95);
    holes.insert(holes.end(), dim.begin(), dim.end());
    const HalfFramePerforation got =
        half_frame_perforation_test(half_frame_strip(1100, 500, 20, holes), 375);
    ASSERT_TRUE(got.found);
    EXPECT_DOUBLE_EQ(got.pitch, 74.0);
}

TEST(HalfFramePerforation, EqualSupportPrefersTheLargerPitch) {
    // Two series of five holes each, the larger pitch second.
    std::vector<Hole> holes = hole_series(20, 74, 5);
    const std::vector<Hole> wide = hole_series(20 + 4 * 74 + 114, 76, 5);
    holes.insert(holes.end(), wide.begin(), wide.end());
    const HalfFramePerforation got =
        half_frame_perforation_test(half_frame_strip(900, 500, 20, holes), 375);
    ASSERT_TRUE(got.found);
    EXPECT_DOUBLE_EQ(got.pitch, 76.0);
}

TEST(HalfFramePerforation, PitchCountRoundsHalvesToEven) {
    // a = 400, so 0.195 a = 78. Seven holes 84.5 apart: the outer two are
    // 507 = 6.5 x 78 apart, six pitches with halves to even (a seven-hole
    // fit); seven would make the pitch implausible and leave six holes, tied
    // with six holes 85 apart, which win on the larger pitch.
    std::vector<Hole> holes;
    for (int j = 0; j < 7; ++j) {
        const double centre = 35.5 + 84.5 * j;
        const bool whole = centre == double(std::uint64_t(centre));
        holes.push_back({std::uint64_t(centre - (whole ? 15.0 : 15.5)), whole ? 30u : 31u, 1.0});
    }
    const std::vector<Hole> wider = hole_series(645, 85, 6, 31);
    holes.insert(holes.end(), wider.begin(), wider.end());
    const HalfFramePerforation got =
        half_frame_perforation_test(half_frame_strip(1150, 520, 20, holes), 400);
    ASSERT_TRUE(got.found);
    EXPECT_DOUBLE_EQ(got.pitch, 84.5);
}

// Holes lit in rows 4..12 of a 320-row raster (the search covers rows 0..19),
// 24 columns wide, 60 apart from column 30: with a = 300 the pitch 60 is a / 5.
struct BorderHoles {
    std::uint64_t count = 5;
    std::uint64_t pitch = 60;
    std::uint64_t length = 24;
    std::uint64_t first_row = 4;
    std::int64_t third_shift = 0;  // moves the third hole along the border
    std::uint64_t speck = 0;       // width of a bright speck between holes 2 and 3
};

LumaRaster border_holes(const BorderHoles& b) {
    LumaRaster r = filled(600, 320, 0.3);
    const auto light = [&](std::uint64_t x0, std::uint64_t n) {
        for (std::uint64_t y = b.first_row; y < b.first_row + 9; ++y) {
            for (std::uint64_t x = x0; x < x0 + n; ++x) set(r, x, y, 0.9);
        }
    };
    for (std::uint64_t j = 0; j < b.count; ++j) {
        const std::uint64_t start = 30 + j * b.pitch + (j == 2 ? std::uint64_t(b.third_shift) : 0);
        light(start, b.length);
    }
    if (b.speck > 0) light(30 + 2 * b.pitch + b.length + 10, b.speck);
    return r;
}

TEST(PerforationPitches, FiveRegularHolesPerPitch) {
    struct Case {
        std::string name;
        BorderHoles holes;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"four holes", {.count = 4}, {}},
        {"five holes", {.count = 5}, {60.0}},
        {"six holes", {.count = 6}, {60.0, 60.0}},
        {"speck shorter than a / 40 is dropped", {.speck = 6}, {60.0}},
        {"speck of a / 40 breaks the series", {.speck = 7}, {}},
        {"one hole 4 pixels off", {.third_shift = 4}, {}},
        {"holes too wide for the pitch", {.length = 36}, {}},
        {"pitch of a / 6", {.pitch = 50}, {}},
        {"holes below the searched rows", {.first_row = 20}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(perforation_pitches(border_holes(c.holes), false, 300), c.expected) << c.name;
    }
}

TEST(PerforationPitches, FromBottomSearchesTheLastRows) {
    const LumaRaster bottom = flipped(border_holes({}));
    EXPECT_EQ(perforation_pitches(bottom, true, 300), std::vector<double>{60.0});
    EXPECT_TRUE(perforation_pitches(bottom, false, 300).empty());
}

}  // namespace
}  // namespace kestrine
