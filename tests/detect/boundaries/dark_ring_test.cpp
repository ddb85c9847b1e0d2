#include "detect/boundaries/dark_ring.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrine {
namespace {

using testing::box;
using testing::filled_raster;
using testing::paint;

// Paints the lines at depths [from, to) inside one edge of the box (left,
// right, top, bottom) along the box's whole span. Depth 0 of the left and
// top edges is the box's first column or row; of the right and bottom edges
// the edge coordinate itself.
void paint_depths(LumaRaster& r, const FrameCandidate& b, std::size_t edge, std::uint64_t from,
                  std::uint64_t to, double v) {
    switch (edge) {
        case 0: paint(r, b.left + from, b.top, b.left + to, b.bottom, v); break;
        case 1: paint(r, b.right - to + 1, b.top, b.right - from + 1, b.bottom, v); break;
        case 2: paint(r, b.left, b.top + from, b.right, b.top + to, v); break;
        default: paint(r, b.left, b.bottom - to + 1, b.right, b.bottom - from + 1, v); break;
    }
}

struct Ring {
    std::size_t edge;
    std::uint64_t band;          // depth of the bright band's end
    std::uint64_t line;          // width of the dark line behind it
    double band_value;
    double picture;
};

// A 300 x 200 raster, 0.1 outside the box (50,40)-(250,160): the box is 200
// wide and 120 high. Across the left and right edges the bright band is
// looked for at depth 8 and the dark line at depths 10 to 27, 4 pixels
// between them; across the top and bottom edges at depth 4, depths 6 to 16,
// 2 pixels.
bool ring_found(const Ring& k) {
    const FrameCandidate b = box(50, 40, 250, 160);
    LumaRaster r = filled_raster(300, 200, 0.1);
    paint(r, b.left, b.top, b.right, b.bottom, k.picture);
    paint_depths(r, b, k.edge, 0, k.band, k.band_value);
    paint_depths(r, b, k.edge, k.band, k.band + k.line, 0.05);
    return has_dark_ring(r, b);
}

TEST(DarkRing, ThinDarkLineBehindABrightBandInFrontOfBrighterPicture) {
    struct Case {
        const char* name;
        Ring ring;
        bool found;
    };
    const Case cases[] = {
        {"left", {0, 12, 2, 0.9, 0.5}, true},
        {"right", {1, 12, 2, 0.9, 0.5}, true},
        {"top", {2, 8, 2, 0.9, 0.5}, true},
        {"bottom", {3, 8, 2, 0.9, 0.5}, true},
        // The band at depth 8 must be brighter than 0.75.
        {"dull band", {0, 12, 2, 0.7, 0.5}, false},
        // The picture 4 pixels behind the line must be brighter than it by
        // more than 0.07.
        {"dark picture", {0, 12, 2, 0.9, 0.11}, false},
        // Depth 27 is the deepest looked at (200 / 7 = 28).
        {"deepest line", {0, 27, 2, 0.9, 0.5}, true},
        {"line too deep", {0, 28, 2, 0.9, 0.5}, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(ring_found(k.ring), k.found) << k.name;
    }
}

// A box 39 or 40 pixels wide with the pattern inside its left edge: band to
// depth 3, dark line at depths 3 and 4, brighter picture from depth 5. Only
// the wider box is scanned across its width.
TEST(DarkRing, NarrowBoxIsNotScannedAcrossItsWidth) {
    for (std::uint64_t width : {39, 40}) {
        const FrameCandidate b = box(50, 40, 50 + width, 160);
        LumaRaster r = filled_raster(300, 200, 0.1);
        paint(r, b.left, b.top, b.right, b.bottom, 0.5);
        paint_depths(r, b, 0, 0, 3, 0.9);
        paint_depths(r, b, 0, 3, 5, 0.05);
        EXPECT_EQ(has_dark_ring(r, b), width == 40) << width;
    }
}

// Twelve positions along the edge at least: a span of 14 gives positions
// 51 to 62 (12 of them), a span of 13 only 11.
TEST(DarkRing, ShortEdgeIsNotScanned) {
    for (std::uint64_t span : {13, 14}) {
        const FrameCandidate b = box(50, 50, 250, 50 + span);
        LumaRaster r = filled_raster(300, 200, 0.1);
        paint(r, b.left, b.top, b.right, b.bottom, 0.5);
        paint_depths(r, b, 0, 0, 12, 0.9);
        paint_depths(r, b, 0, 12, 14, 0.05);
        EXPECT_EQ(has_dark_ring(r, b), span == 14) << span;
    }
}

}  // namespace
}  // namespace kestrine
