#include "detect/refinement/edge_strips.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

// Every pixel holds x + 1000 * y, so a sample names the pixel it came from.
double code(std::uint64_t x, std::uint64_t y) { return double(x + 1000 * y); }

LumaRaster coded(std::uint64_t w, std::uint64_t h) {
    return test_support::drawn_raster(w, h, [](std::int64_t x, std::int64_t y) {
        return code(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
    });
}

// The strips read the edges alone: the state is left as "no candidate".
FrameCandidate chosen_box(std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b) {
    return test_support::frame_box(l, t, r, b, 0.0, 0.0, kStateNone);
}

// Size, first and last sample of one strip list: with coded pixels they pin
// the rectangle and the stride.
struct ListShape {
    std::size_t size;
    double first;
    double last;
};

void expect_shape(const std::vector<double>& v, const ListShape& s, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(v.size(), s.size);
    EXPECT_EQ(v.front(), s.first);
    EXPECT_EQ(v.back(), s.last);
}

// Chosen box (10, 10, 90, 90), current box (20, 20, 80, 80), band 4, look 12:
// stride 1, corner margins round(0.08 x 60) = 5, centre strip at 48.
TEST(SampleEdgeStrips, StripsOfEachEdge) {
    struct Case {
        BoxEdge edge;
        ListShape band, outside, inside;
        double centre_first;  // first sample of the centre strip
    };
    const Case cases[] = {
        {BoxEdge::kLeft,
         {200, code(20, 25), code(23, 74)},
         {500, code(10, 25), code(19, 74)},
         {400, code(32, 25), code(51, 74)},
         code(48, 25)},
        {BoxEdge::kRight,
         {200, code(76, 25), code(79, 74)},
         {500, code(80, 25), code(89, 74)},
         {400, code(64, 25), code(51, 74)},
         code(48, 25)},
        {BoxEdge::kTop,
         {200, code(25, 20), code(74, 23)},
         {500, code(25, 10), code(74, 19)},
         {400, code(25, 32), code(74, 51)},
         code(25, 48)},
        {BoxEdge::kBottom,
         {200, code(25, 76), code(74, 79)},
         {500, code(25, 80), code(74, 89)},
         {400, code(25, 64), code(74, 51)},
         code(25, 48)},
    };
    const LumaRaster raster = coded(100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(box_edge_name(c.edge));
        const StripSamples s =
            sample_edge_strips(raster, c.edge, chosen_box(10, 10, 90, 90), {20, 20, 80, 80}, 4, 12);
        expect_shape(s.band, c.band, "band");
        expect_shape(s.outside, c.outside, "outside");
        expect_shape(s.inside, c.inside, "inside");
        ASSERT_EQ(s.inside.size(), 400u);
        EXPECT_EQ(s.inside[200], c.centre_first);
    }
}

TEST(SampleEdgeStrips, StrideAndClipping) {
    const LumaRaster raster = coded(300, 300);

    // A 200-pixel box is read every second row and column: margins of 16
    // rows, rows 16, 18, ..., 182 and columns 0 and 2 of the band.
    StripSamples s = sample_edge_strips(raster, BoxEdge::kLeft, chosen_box(0, 0, 200, 200),
                                        {0, 0, 200, 200}, 4, 12);
    ASSERT_EQ(s.band.size(), 84u * 2u);
    EXPECT_EQ(s.band[0], code(0, 16));
    EXPECT_EQ(s.band[1], code(2, 16));
    EXPECT_EQ(s.band[2], code(0, 18));
    EXPECT_EQ(s.band.back(), code(2, 182));
    // The current edge on the chosen one: nothing lies outside.
    EXPECT_TRUE(s.outside.empty());

    // A reference strip that would start left of the raster is clipped at
    // column 0, not dropped: r - K - B = 80 - 70 - 20 < 0, r - K = 10.
    s = sample_edge_strips(raster, BoxEdge::kRight, chosen_box(0, 0, 100, 100), {20, 20, 80, 80},
                           20, 70);
    ASSERT_EQ(s.inside.size(), 50u * 10u + 50u * 20u);
    EXPECT_EQ(s.inside[0], code(0, 25));
    EXPECT_EQ(s.inside[9], code(9, 25));
    // The centre strip starts at (20 + 80 - 20) / 2 = 40.
    EXPECT_EQ(s.inside[500], code(40, 25));

    // A current edge outside the chosen one (a widening inset) gives an
    // inverted, hence empty, outside strip.
    s = sample_edge_strips(raster, BoxEdge::kBottom, chosen_box(20, 20, 80, 80),
                           {10, 10, 90, 90}, 4, 12);
    EXPECT_TRUE(s.outside.empty());
    EXPECT_FALSE(s.band.empty());
}

TEST(BandIsMaskLike, Verdicts) {
    struct Case {
        const char* name;
        std::vector<double> band, outside, inside;
        bool expected;
    };
    const Case cases[] = {
        {"empty band", {}, {0.1}, {0.7}, false},
        {"empty outside", {0.1}, {}, {0.7}, false},
        {"empty inside", {0.1}, {0.1}, {}, false},
        {"band like the outside", {0.1, 0.1}, {0.1}, {0.7, 0.7}, true},
        {"band part way to the outside", {0.4}, {0.1}, {0.7}, true},
        {"band nearer the inside", {0.5}, {0.1}, {0.7}, false},
        {"outside and inside alike", {0.5}, {0.5}, {0.58}, false},
        // Means alike: the spreads decide.
        {"flat band, busy outside, textured inside", {0.3, 0.3}, {0.1, 0.9}, {0.35, 0.65}, true},
        {"textured band", {0.2, 0.4}, {0.1, 0.9}, {0.35, 0.65}, false},
        {"outside not busy enough", {0.3, 0.3}, {0.4, 0.6}, {0.35, 0.65}, false},
        {"flat inside", {0.3, 0.3}, {0.1, 0.9}, {0.5, 0.5}, false},
        {"band mean at the inside's", {0.48, 0.48}, {0.1, 0.9}, {0.35, 0.65}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(band_is_mask_like({c.band, c.outside, c.inside}), c.expected);
    }
}

}  // namespace
}  // namespace kestrine
