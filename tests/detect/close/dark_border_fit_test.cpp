#include "detect/close/dark_border_fit.hpp"

#include "close_scenes.hpp"
#include "detect/close/close_sides.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::strip_raster;
using testing::StripScene;

TEST(DarkBorderFit, FitsTheFrameBetweenDarkBorders) {
    // Pitch 90 px: a 24 mm frame is 454.7 px high and 682 px (36 mm) wide.
    const LumaRaster raster = strip_raster(StripScene{});
    const std::optional<FormatResult> found = fit_dark_border_strip(raster, 5.0);
    ASSERT_TRUE(found.has_value());
    const FrameCandidate& c = found->chosen;
    EXPECT_EQ(c.left, 109u);
    EXPECT_EQ(c.top, 72u);
    EXPECT_EQ(c.right, 791u);
    EXPECT_EQ(c.bottom, 527u);
    EXPECT_EQ(c.angle, 0.0);
    EXPECT_EQ(c.state, kStateAccepted);
    // Crisp edges: every profile votes and steps on every side.
    EXPECT_NEAR(c.edge, 1.0, 1e-12);
    EXPECT_NEAR(c.edge_support, 1.0, 1e-12);
    EXPECT_NEAR(c.edge_continuity, 1.0, 1e-12);
    // 682 x 455 is 3:2 within 0.07 %, one pixel off centre vertically.
    EXPECT_NEAR(c.aspect, 1.0 - std::abs(std::log(682.0 / 455.0 / 1.5)) / 0.22, 1e-12);
    EXPECT_NEAR(c.center, 1.0 - (0.5 / 300.0) / 0.85, 1e-12);
    EXPECT_NEAR(c.confidence, 0.35 * c.aspect + 0.2 * c.center + 0.45, 1e-12);
    ASSERT_EQ(found->candidates.size(), 1u);
    EXPECT_EQ(found->candidates[0].left, c.left);
    EXPECT_EQ(found->candidate_count, 1u);
    EXPECT_EQ(found->evaluated_angle_count, 1u);
}

TEST(DarkBorderFit, ATurnedStripGivesItsAngleWithinTheRotationLimit) {
    // A slope of 0.004 is 0.229 degrees, reported as 0.23.
    StripScene scene;
    scene.slope = 0.004;
    const LumaRaster raster = strip_raster(scene);
    struct Case {
        double max_rotation;
        bool found;
    };
    for (const Case c : {Case{5.0, true}, Case{-0.23, true}, Case{0.22, false}}) {
        const std::optional<FormatResult> found = fit_dark_border_strip(raster, c.max_rotation);
        ASSERT_EQ(found.has_value(), c.found) << c.max_rotation;
        if (!found) continue;
        const FrameCandidate& f = found->chosen;
        EXPECT_EQ(f.angle, 0.23);
        EXPECT_NEAR(double(f.left), 109.0, 2.0);
        EXPECT_NEAR(double(f.top), 72.0, 2.0);
        EXPECT_NEAR(double(f.right), 791.0, 2.0);
        EXPECT_NEAR(double(f.bottom), 527.0, 2.0);
    }
}

// A frame 758 x 505 px (36 x 24 mm at a pitch of 100 px) in a strip whose
// dark borders are `border` rows deep.
StripScene tall_strip(std::uint64_t border) {
    StripScene s;
    s.top_border = border;
    s.bottom_border = border;
    s.hole_pitch = 100;
    s.left = 71;
    s.right = 829;
    s.top = 47;
    s.bottom = 552;
    return s;
}

TEST(DarkBorderFit, GivesUpWhenTheStripDisagreesWithTheFilm) {
    struct Case {
        std::string name;
        StripScene scene;
        bool found;
    };
    std::vector<Case> cases;
    cases.push_back({"strip 0.89 of the height", tall_strip(33), true});
    cases.push_back({"strip 0.9 of the height", tall_strip(30), false});
    {
        StripScene s;
        s.holes = false;
        cases.push_back({"no perforation pitch", s, false});
    }
    {
        StripScene s;  // row H - 3 is film base
        s.bottom_border = 2;
        cases.push_back({"no bottom border", s, false});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(fit_dark_border_strip(strip_raster(c.scene), 5.0).has_value(), c.found) << c.name;
    }
}

TEST(DarkBorderFit, RefitsTheOneSideThatMakesTheFrameTooNarrow) {
    // A mask inside the left edge steps harder (to the picture at 150) than
    // the frame edge (0.8 to 0.75 at 109): the traced frame is 33.8 mm wide.
    // Only the left side finds an edge where a legal width puts it. The frame
    // is 458 px high, so that 682 and 691 px are both 3:2 within 1.2 %.
    StripScene masked;
    masked.left_mask_end = 150;
    masked.top = 71;
    masked.bottom = 529;
    const std::optional<FormatResult> found = fit_dark_border_strip(strip_raster(masked), 5.0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->chosen.left, 109u);
    EXPECT_EQ(found->chosen.right, 791u);

    // A faint step 100 px inside the right border gives the right side an
    // edge at a legal distance from the mask too (and the two refitted edges
    // would make a legal 36.5 mm frame): no telling which side is right.
    StripScene both = masked;
    both.right_bright_from = 800;
    EXPECT_FALSE(fit_dark_border_strip(strip_raster(both), 5.0).has_value());
}

TEST(DarkBorderFit, DarkRunsCountFromEitherBorder) {
    // Column 0: 5 dark rows then bright; column 1: dark for the first
    // quarter of the height (no bright sample there counts as no run);
    // column 2: bright at once. Rows are counted up from the bottom the same.
    LumaRaster r{SampleVector(3 * 40, 0.1), 3, 40};
    for (std::uint64_t y = 5; y < 35; ++y) r.samples[0 + 3 * y] = 0.5;
    for (std::uint64_t y = 10; y < 30; ++y) r.samples[1 + 3 * y] = 0.5;
    for (std::uint64_t y = 0; y < 40; ++y) r.samples[2 + 3 * y] = 0.23 + 1e-9;
    StripColumns columns{};
    for (std::size_t k = 0; k < kStripColumnCount; ++k) columns[k] = k % 3;
    const StripColumns down = dark_run_lengths(r, columns, false);
    const StripColumns up = dark_run_lengths(r, columns, true);
    EXPECT_EQ(down[0], 5u);
    EXPECT_EQ(down[1], 0u);
    EXPECT_EQ(down[2], 0u);
    EXPECT_EQ(up[0], 5u);
    EXPECT_EQ(up[1], 0u);
}

TEST(DarkBorderFit, MedianEdgeDepthRoundsHalvesToEven) {
    EdgeLine line;
    line.points = {{0.0, 20.0}, {1.0, 21.0}, {2.0, 20.0}, {3.0, 21.0}};  // median 20.5
    EXPECT_EQ(median_edge_depth(line), 20u);
    line.points = {{0.0, 21.0}, {1.0, 22.0}};  // median 21.5
    EXPECT_EQ(median_edge_depth(line), 22u);
}

TEST(DarkBorderFit, SideOffsetsTakeOutTheCommonSlopeBySideSign) {
    // Each side's points lie on its own sign times the common slope 0.01,
    // at positions -40 .. 160 (more of them on one side of the centre): the
    // offsets are the depths at the side's centre.
    std::array<EdgeLine, 4> lines;
    const std::array<double, 4> depth{40.0, 30.0, 41.0, 31.0};
    for (unsigned side = 0; side < 4; ++side) {
        for (int k = -2; k <= 8; ++k) {
            const double pos = 20.0 * k;
            lines[side].points.push_back({pos, depth[side] + pos * 0.01 * kSideSigns[side]});
        }
    }
    const std::array<double, 4> offsets = side_median_offsets(lines, 0.01);
    for (unsigned side = 0; side < 4; ++side) EXPECT_NEAR(offsets[side], depth[side], 1e-12);
}

}  // namespace
}  // namespace kestrine
