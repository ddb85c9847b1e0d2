/*
 * Checks that edge supports answered through per-line caches match the direct raster read bit for
 * bit, and that the caches keep their own rules. cached_edge_support works on the cache of one
 * column or row, which holds a step profile filled in on demand and a table of slots that remember
 * spans by key. A repeated span can be answered from its slot, while a colliding one replaces it.
 * Lines too near the border get no cache and a support of zero, and broken calls throw
 * InternalFault.
 */
#include "detect/scoring/edge_line_cache.hpp"

#include "detect/scoring/axis_edge_support.hpp"
#include "detect/scoring/box_fixtures.hpp"
#include "detect/scoring/edge_support.hpp"
#include "detect/scoring/profile_fixtures.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::box_raster;
using testing::flat_raster;
using testing::noise_raster;

// Comparing bit patterns tells -0 from +0, which a plain comparison of doubles treats as equal.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(EdgeLineCache, SupportsEqualTheDirectReadToTheLastBit) {
    // Noise makes every reordered sum show; the flat raster makes every sum
    // zero, whose sign must match too.
    const LumaRaster rasters[] = {noise_raster(90, 70, 7), flat_raster(90, 70, 0.4),
                                  box_raster(90, 70, 0.6, 0.3, 12, 9, 75, 60)};
    // Spans along the lines: ordinary, long, short, empty and reversed.
    const std::pair<std::uint64_t, std::uint64_t> spans[] = {
        {9, 60}, {0, 70}, {3, 8}, {20, 24}, {30, 30}, {50, 40}, {1, 69}};
    for (const LumaRaster& raster : rasters) {
        EdgeLineCaches caches(raster);
        // Twice: the second round is answered from the span slots.
        for (int round = 0; round < 2; ++round) {
            // The loop covers the border columns too, where both ways of reading must agree on
            // zero.
            for (std::uint64_t x = 0; x < raster.width; ++x) {
                for (const auto& [start, end] : spans) {
                    // A box of zero width puts its left and right edges on the same column, so one
                    // line is read as both kinds of edge over the same rows.
                    const std::array<AxisEdge, 4> edges = box_edges(x, start, x, end);
                    // The left and right edges of a box on column x.
                    for (std::size_t i = 0; i < 2; ++i) {
                        const double direct = axis_edge_support(raster, edges[i]);
                        const double cached = cached_edge_support(caches, edges[i]);
                        EXPECT_EQ(bits(cached), bits(direct))
                            << "column " << x << " span " << start << ".." << end << " edge " << i;
                    }
                }
            }
            for (std::uint64_t y = 0; y < raster.height; ++y) {
                for (const auto& [start, end] : spans) {
                    // Here the box has zero height, and its top and bottom edges, entries 2 and 3,
                    // share row y.
                    const std::array<AxisEdge, 4> edges = box_edges(start, y, end, y);
                    for (std::size_t i = 2; i < 4; ++i) {
                        const double direct = axis_edge_support(raster, edges[i]);
                        const double cached = cached_edge_support(caches, edges[i]);
                        EXPECT_EQ(bits(cached), bits(direct))
                            << "row " << y << " span " << start << ".." << end << " edge " << i;
                    }
                }
            }
        }
    }
}

TEST(AxisEdgeSupport, IsOneEdgeOfTheStepSupportAtAngleZero) {
    const LumaRaster raster = noise_raster(90, 70, 3);
    // Besides an ordinary box: a left edge too near the border, a box on the outermost lines that
    // still have support (2 and size - 3), a box of one pixel and an empty one. The last two are
    // too short to hold a sample.
    const std::uint64_t boxes[][4] = {
        {12, 9, 75, 60}, {1, 9, 75, 60}, {2, 2, 87, 67}, {30, 20, 31, 21}, {40, 30, 40, 30}};
    for (const auto& b : boxes) {
        const EdgeSupports expected = edge_step_support(raster, b[0], b[1], b[2], b[3], 0.0);
        const std::array<AxisEdge, 4> edges = box_edges(b[0], b[1], b[2], b[3]);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(bits(axis_edge_support(raster, edges[i])), bits(expected[i]))
                << b[0] << "," << b[1] << "," << b[2] << "," << b[3] << " edge " << i;
        }
    }
}

// The profile at q alone: an edge over [q - 2, q + 3) samples only q.
double profile_at(LineCache& line, std::uint64_t q) {
    // An edge skips at least two positions at each end, so a span of five leaves just the middle
    // one. q must be at least 2, or the unsigned start wraps around. The call also stores the step
    // at q in the profile, which the test below relies on.
    const SpanSum s = line_span_sum(line, q - 2, q + 3);
    EXPECT_EQ(s.count, 1u) << q;
    return s.sum;
}

TEST(EdgeLineCache, ProfileIsTheStepAsALeftOrTopEdgeSeesIt) {
    // Brighter before column 12 and row 9 than after: +1 on those lines
    // where the box runs, 0 elsewhere.
    const LumaRaster raster = box_raster(40, 30, 0.5, 0.3, 12, 9, 30, 20);
    // A column's profile has one entry per row, here 30; a row's has one per column, here 40. The
    // step of 0.5 - 0.3 = 0.2 is far beyond the 0.04 at which it saturates, so the values are
    // exactly 1 or -1.
    LineCache column = make_line_cache(raster, true, 12);
    ASSERT_EQ(column.profile.size(), 30u);
    EXPECT_EQ(profile_at(column, 8), 0.0);
    EXPECT_EQ(profile_at(column, 9), 1.0);
    EXPECT_EQ(profile_at(column, 19), 1.0);
    EXPECT_EQ(profile_at(column, 20), 0.0);
    // Only the positions asked for are computed.
    EXPECT_EQ(column.profile[9], 1.0);
    // Rows 8, 9, 19 and 20 were asked for above but row 10 was not, so it still holds the marker
    // for a step that has not been computed.
    EXPECT_EQ(column.profile[10], kUnknownStep);
    // The right edge at column 30 sees the opposite step: darker before.
    LineCache right = make_line_cache(raster, true, 30);
    EXPECT_EQ(profile_at(right, 15), -1.0);
    LineCache row = make_line_cache(raster, false, 9);
    ASSERT_EQ(row.profile.size(), 40u);
    EXPECT_EQ(profile_at(row, 11), 0.0);
    EXPECT_EQ(profile_at(row, 12), 1.0);
    EXPECT_EQ(profile_at(row, 29), 1.0);
}

TEST(EdgeLineCache, SlotIsTheTopSevenBitsOfTheHashedKey) {
    struct Case {
        std::uint32_t start, end;
        std::size_t slot;
    };
    // The slots run from 0 to 127. The key holds start in its upper 16 bits and end in the lower
    // 16, so 10..60 becomes 10 * 65536 + 60 = 655420; two spans have different keys as long as
    // both ends stay below 65536.
    const Case cases[] = {{0, 0, 0}, {0, 1, 79}, {10, 60, 106}, {300, 900, 107}};
    for (const Case& c : cases) {
        EXPECT_EQ(span_key(c.start, c.end), c.start << 16 | c.end);
        EXPECT_EQ(span_slot(span_key(c.start, c.end)), c.slot) << c.start << ".." << c.end;
    }
}

TEST(EdgeLineCache, CollidingSpansEvictEachOtherAndStayCorrect) {
    const LumaRaster raster = noise_raster(60, 200, 5);
    // Two spans of the same line whose keys share a slot.
    std::uint32_t a_end = 150, b_start = 0, b_end = 0;
    const std::size_t slot = span_slot(span_key(10, a_end));
    // Starting at 11 keeps the second span different from 10..150, so a match in slot is a true
    // collision. The inner break leaves one loop only; the b_end test in the condition ends the
    // outer one.
    for (std::uint32_t s = 11; s < 100 && b_end == 0; ++s) {
        for (std::uint32_t e = s + 20; e < 200; ++e) {
            if (span_slot(span_key(s, e)) == slot) {
                b_start = s;
                b_end = e;
                break;
            }
        }
    }
    // Without a colliding pair the rest of the test would prove nothing, so it stops here.
    ASSERT_NE(b_end, 0u);

    EdgeLineCaches caches(raster);
    const AxisEdge a{20, 10, a_end, true, -1};
    const AxisEdge b{20, b_start, b_end, true, -1};
    // The order makes each span push the other out in turn, and the final repeat of b finds its
    // own entry still in place. If the slot were used without comparing keys, b would receive the
    // sum stored for a.
    for (const AxisEdge& e : {a, b, a, b, b}) {
        EXPECT_EQ(bits(cached_edge_support(caches, e)), bits(axis_edge_support(raster, e)))
            << e.start << ".." << e.end;
        // The slot must belong to the span asked for last.
        EXPECT_EQ(caches.find(true, 20)->spans[slot].key, span_key(e.start, e.end));
    }
}

TEST(EdgeLineCache, LineNextToTheBorderHasNoCacheAndNoSupport) {
    const LumaRaster raster = box_raster(40, 30, 0.5, 0.3, 1, 9, 38, 20);
    EdgeLineCaches caches(raster);
    // A line has support from position 2 up to size - 3, so in a raster 40 wide the columns 0, 1,
    // 38 and 39 fall outside.
    for (const std::uint64_t x : {0u, 1u, 38u, 39u}) {
        EXPECT_EQ(cached_edge_support(caches, {x, 9, 20, true, +1}), 0.0) << x;
        // Looked up after the request above, so a null result shows that asking for a border line
        // does not create a cache. Making one directly is a fault instead.
        EXPECT_EQ(caches.find(true, x), nullptr) << x;
        EXPECT_THROW(make_line_cache(raster, true, x), InternalFault) << x;
    }
    EXPECT_GT(cached_edge_support(caches, {2, 9, 20, true, +1}), 0.0);
    EXPECT_NE(caches.find(true, 2), nullptr);
}

TEST(EdgeLineCache, BrokenCallersAreInternalFaults) {
    const LumaRaster raster = noise_raster(40, 30, 1);
    // Default construction gives caches without a raster; they report themselves as disabled and
    // refuse to answer.
    EdgeLineCaches disabled;
    EXPECT_FALSE(disabled.enabled());
    EXPECT_THROW(cached_edge_support(disabled, {10, 5, 20, true, +1}), InternalFault);

    EdgeLineCaches caches(raster);
    // Valid columns are 0 to 39 and valid rows 0 to 29, so both calls ask for the first line past
    // the end.
    EXPECT_THROW(caches.line(true, 40), InternalFault);
    EXPECT_THROW(caches.line(false, 30), InternalFault);
    // Spans reaching past the line.
    EXPECT_THROW(cached_edge_support(caches, {10, 5, 40, true, +1}), InternalFault);
    // A vertical edge runs along the 30 rows, so an end of 40 is too far even though the raster is
    // 40 wide. The direct read refuses it just as the cached one does.
    EXPECT_THROW(axis_edge_support(raster, {10, 5, 40, true, +1}), InternalFault);
    EXPECT_THROW(cached_edge_support(caches, {10, 5, 50, false, +1}), InternalFault);
}

}  // namespace
}  // namespace kestrine
