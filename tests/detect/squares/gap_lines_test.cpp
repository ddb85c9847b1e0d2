#include "detect/squares/gap_lines.hpp"

#include "detect/squares/gap_fixtures.hpp"
#include "detect/squares/gap_sampling.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

using testing::draw_raster;
using testing::framed_by_gaps;
using testing::kStripHeight;
using testing::kStripWidth;

constexpr GapSide kSides[] = {GapSide::kLeft, GapSide::kRight};

TEST(GapSampling, StepWidthRoundsHalfToEvenAndIsAtLeastThree) {
    struct Case {
        std::uint64_t height;
        std::int64_t g;
    };
    // 0.006 x 750 is exactly 4.5.
    const Case cases[] = {{100, 3}, {583, 3}, {584, 4}, {750, 4}, {1200, 7}};
    for (const Case& c : cases) EXPECT_EQ(gap_step_width(c.height), c.g) << c.height;
}

TEST(GapSampling, ShearShiftRoundsHalfToEvenAboutTheRealMiddleRow) {
    struct Case {
        std::uint64_t height;
        double shear;
        std::uint64_t y;
        std::int64_t shift;
    };
    const Case cases[] = {
        {512, 1.0 / 64, 96, -2},  // -2.5
        {512, 1.0 / 64, 416, 2},  // 2.5
        {512, 1.0 / 64, 480, 4},  // 3.5
        {513, 1.0 / 64, 96, -3},  // -160.5 / 64
        {512, 6.0 / 512, 0, 0},   // |shear| x H = 2g: ignored
        {512, 7.0 / 512, 0, -4},  // -3.5
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShearShift(c.shear, c.height)(c.y), c.shift)
            << c.height << " " << c.shear << " " << c.y;
    }
}

// A narrow gap band (3g wide, dark beyond it) is found at the frame's edge:
// the columns before it see the dark film beyond the band and are uneven.
TEST(ScanGapLines, NarrowGapBandGivesTheFrameEdge) {
    const LumaRaster r = draw_raster(
        kStripWidth, kStripHeight, [](std::int64_t x, std::uint64_t) { return framed_by_gaps(x); });
    for (GapSide side : kSides) {
        SCOPED_TRACE(side == GapSide::kLeft ? "left" : "right");
        const std::vector<GapLine> lines = scan_gap_lines(r, side, GapScanMode::kStrict, 0.0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].x, side == GapSide::kLeft ? 100u : 600u);
        EXPECT_NEAR(lines[0].level, 0.9, 1e-12);
        EXPECT_NEAR(lines[0].score, 1.0, 1e-12);
    }
}

// A gentle ramp makes every column a weak line; what is listed shows the
// range of edges and the spacing. At H = 750, g = 4 (4.5 to even): edges from
// max(480 / 40, 3g + 1) = 13 to below 41 % of 480 = 196, 2g = 8 apart.
TEST(ScanGapLines, EdgesStayInTheirRangeAndTwoGApart) {
    constexpr std::uint64_t kW = 480;
    for (GapSide side : kSides) {
        SCOPED_TRACE(side == GapSide::kLeft ? "left" : "right");
        const LumaRaster r = draw_raster(kW, 750, [&](std::int64_t x, std::uint64_t) {
            const std::int64_t c =
                side == GapSide::kLeft ? x : static_cast<std::int64_t>(kW) - 1 - x;
            return 0.9 - 0.001 * static_cast<double>(c);
        });
        std::vector<std::uint64_t> expected;
        for (std::uint64_t c = 13; c < 196; c += 8) {
            expected.push_back(side == GapSide::kLeft ? c : kW - c);
        }
        std::vector<std::uint64_t> xs;
        for (const GapLine& l : scan_gap_lines(r, side, GapScanMode::kStrict, 0.0)) {
            xs.push_back(l.x);
        }
        EXPECT_EQ(xs, expected);
    }
}

// A sheared raster, read along the shear, gives exactly the lines of the
// unsheared one. H = 512 meets halves (to even), H = 513 a middle row of
// 256.5; at shear 6 / 512 (|shear| x H = 2g) the shear is ignored, so the
// raster is drawn unsheared.
TEST(ScanGapLines, FollowsTheShearDownTheRows) {
    struct Case {
        std::uint64_t height;
        double shear;
        double drawn;
    };
    const Case cases[] = {
        {512, 1.0 / 64, 1.0 / 64}, {513, 1.0 / 64, 1.0 / 64}, {512, 6.0 / 512, 0.0}};
    for (const Case& c : cases) {
        const LumaRaster straight = testing::sheared_frame(c.height, 0.0);
        const LumaRaster sheared = testing::sheared_frame(c.height, c.drawn);
        for (GapSide side : kSides) {
            SCOPED_TRACE(::testing::Message()
                         << c.height << " " << c.shear << " side " << static_cast<int>(side));
            const std::vector<GapLine> reference =
                scan_gap_lines(straight, side, GapScanMode::kStrict, 0.0);
            ASSERT_EQ(reference.size(), 1u);
            EXPECT_EQ(scan_gap_lines(sheared, side, GapScanMode::kStrict, c.shear), reference);
        }
    }
}

// The left gap band alternates row by row between 0.87 and 0.93 (dev1 of
// 0.03 n): only the tolerant mode takes it, at the band's 0.8 quantile.
TEST(ScanGapLines, UnevenBandOnlyInTheTolerantMode) {
    const LumaRaster r =
        draw_raster(kStripWidth, kStripHeight, [](std::int64_t x, std::uint64_t y) {
            if (x >= 91 && x < 100) return y % 2 == 0 ? 0.87 : 0.93;
            return framed_by_gaps(x);
        });
    EXPECT_TRUE(scan_gap_lines(r, GapSide::kLeft, GapScanMode::kStrict, 0.0).empty());
    EXPECT_TRUE(scan_gap_lines(r, GapSide::kLeft, GapScanMode::kWeakLine, 0.0).empty());
    const std::vector<GapLine> lines =
        scan_gap_lines(r, GapSide::kLeft, GapScanMode::kUnevenBand, 0.0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x, 100u);
    EXPECT_EQ(lines[0].level, 0.93);
    EXPECT_NEAR(lines[0].score, 1.0, 1e-12);
}

// The weak-line mode reads only the middle half of the rows and takes steps
// too faint for the other modes (score 0.035 to 0.115).
TEST(ScanGapLines, WeakLineModeReadsTheMiddleRowsAndTakesFaintSteps) {
    struct Case {
        const char* name;
        LumaRaster raster;
        double score;
    };
    const Case cases[] = {
        // The gaps and frame on rows 128..383 only; flat film elsewhere.
        {"middle rows only",
         draw_raster(kStripWidth, kStripHeight,
                     [](std::int64_t x, std::uint64_t y) {
                         return y >= 128 && y < 384 ? framed_by_gaps(x) : 0.3;
                     }),
         1.0},
        // The frame only 0.002 darker than the gap band.
        {"faint step",
         draw_raster(kStripWidth, kStripHeight,
                     [](std::int64_t x, std::uint64_t) {
                         if (x < 91) return 0.3;
                         return x < 100 ? 0.9 : 0.898;
                     }),
         0.22 * (0.002 / 0.018) + 0.78 * (0.004 / 0.05)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(scan_gap_lines(c.raster, GapSide::kLeft, GapScanMode::kStrict, 0.0).empty());
        const std::vector<GapLine> lines =
            scan_gap_lines(c.raster, GapSide::kLeft, GapScanMode::kWeakLine, 0.0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].x, 100u);
        EXPECT_NEAR(lines[0].score, c.score, 1e-9);
    }
}

}  // namespace
}  // namespace kestrine
