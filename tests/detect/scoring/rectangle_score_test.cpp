/*
 * Checks the scores that grade a candidate rectangle against its raster, first the aspect, center
 * and symmetry functions alone, then score_rectangle, which combines such terms with edge and area
 * into one candidate. Rectangles reach score_rectangle packed into one integer, and its edge term
 * reads the gradient profiles at the rectangle's four lines. Expected values are worked out by
 * hand from the geometry, so a changed constant or weight shows up as a numeric difference.
 */
#include "detect/scoring/rectangle_score.hpp"

#include "detect/ranking/ranked_list.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

// The expected values fit 1 - |ln(ratio / target)| / 0.22, floored at 0. For 300 x 190 against
// 1.5, ln(1.5789 / 1.5) = 0.0513, which gives 0.7668. An empty ratio list or a zero width scores
// 0.
TEST(AspectScore, FitsTheNearestRatioWithinTheWindow) {
    struct Case {
        std::uint64_t width, height;
        std::vector<double> ratios;
        double expected;
    };
    const Case cases[] = {
        // A height of 0 counts as 1: the ratio is 30.
        {30, 0, {30.0}, 1.0},
        {30, 0, {1.5}, 0.0},
        {300, 200, {1.5, 2.0 / 3.0}, 1.0},
        {300, 190, {1.5, 2.0 / 3.0}, 0.7668486618747705},
        // 1.0 lies outside the window of 1.5; 1.4 is the only ratio that counts.
        {150, 100, {1.0, 1.4}, 0.6863960386956753},
        {120, 100, {}, 0.0},
        {0, 10, {1.0}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(aspect_score(c.width, c.height, c.ratios), c.expected, 1e-12)
            << c.width << "x" << c.height;
    }
}

// Each axis offset is divided by half the raster's size, and the two are combined as a Euclidean
// length over 0.85. In the second case the centre is (40, 50) in a 100 x 100 raster, so the offset
// is 10 / 50 = 0.2 and the score 1 - 0.2 / 0.85 = 0.7647.
TEST(CenterScore, FallsToZeroAtEightyFivePercentOfTheHalfSize) {
    struct Case {
        std::uint64_t left, top, right, bottom, w, h;
        double expected;
    };
    const Case cases[] = {
        {20, 10, 80, 70, 100, 80, 1.0},
        {10, 20, 70, 80, 100, 100, 0.7647058823529411},
        // Centre offset 0.51 across and 0.68 down: 0.85 combined.
        {150, 160, 152, 176, 200, 200, 0.0},
        {0, 0, 10, 10, 200, 200, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(center_score(c.left, c.top, c.right, c.bottom, c.w, c.h), c.expected, 1e-12)
            << c.left << " " << c.top << " " << c.right << " " << c.bottom;
    }
}

// A margin difference is measured against 0.28 of the raster's side. With margins of 10 and 20 in
// a width of 100 the score is 1 - 10 / 28 = 0.6429, and margins of 0 and 28 bring it to exactly 0.
TEST(SymmetryScore, ComparesOppositeMarginsAsReals) {
    struct Case {
        std::uint64_t left, top, right, bottom, w, h;
        double expected;
    };
    const Case cases[] = {
        {10, 5, 90, 75, 100, 80, 1.0},
        {10, 5, 80, 75, 100, 80, 0.6428571428571428},
        {0, 5, 72, 75, 100, 80, 0.0},
        // The right edge lies past the raster: its margin is -10, not a
        // wrapped unsigned number.
        {10, 0, 110, 80, 100, 80, 1.0 - 20.0 / 28.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(symmetry_score(c.left, c.top, c.right, c.bottom, c.w, c.h), c.expected,
                    1e-12)
            << c.left << " " << c.top << " " << c.right << " " << c.bottom;
    }
}

// Profiles of a w x h raster: 0.01 everywhere, 0.05 on the given lines.
GradientProfiles line_profiles(std::uint64_t w, std::uint64_t h,
                               std::vector<std::uint64_t> columns,
                               std::vector<std::uint64_t> rows, double scale) {
    GradientProfiles p;
    p.column_profile.assign(w, 0.01);
    p.row_profile.assign(h, 0.01);
    for (std::uint64_t c : columns) p.column_profile[c] = 0.05;
    for (std::uint64_t r : rows) p.row_profile[r] = 0.05;
    p.scale = scale;
    return p;
}

std::uint64_t packed(std::uint16_t l, std::uint16_t t, std::uint16_t r, std::uint16_t b) {
    return pack_rect({l, t, r, b});
}

TEST(ScoreRectangle, GradesAWellPlacedFrame) {
    const std::vector<double> ratios = {2.0};
    const FormatSpec spec{ratios, 0.5};
    // All four lines carry 0.05, equal to the scale, so the edge term is 1. The box is 160 x 80,
    // which matches the ratio 2 and covers 0.64 of the raster; over the spec's 0.5 that is capped
    // at 1.
    const GradientProfiles p = line_profiles(200, 100, {20, 180}, {10, 90}, 0.05);
    const FrameCandidate c = score_rectangle(200, 100, p, packed(20, 10, 180, 90), spec, -1.25);

    EXPECT_EQ(c.left, 20u);
    EXPECT_EQ(c.top, 10u);
    EXPECT_EQ(c.right, 180u);
    EXPECT_EQ(c.bottom, 90u);
    EXPECT_EQ(c.angle, -1.25);
    EXPECT_EQ(c.state, kStateAccepted);
    EXPECT_EQ(c.edge, 1.0);
    EXPECT_EQ(c.aspect, 1.0);
    EXPECT_EQ(c.area, 1.0);
    EXPECT_EQ(c.center, 1.0);
    EXPECT_EQ(c.symmetry, 1.0);
    EXPECT_DOUBLE_EQ(c.confidence, 1.0);
    // score_rectangle leaves these terms at 0, and the confidence above reaches 1 without them.
    for (double other : {c.texture, c.inside_outside_contrast, c.edge_support, c.edge_continuity,
                         c.stability}) {
        EXPECT_EQ(other, 0.0);
    }
}

TEST(ScoreRectangle, WeighsItsTermsIntoTheProvisionalConfidence) {
    // Off-centre box of ratio 1.5 against the ratio 1.4, weak bottom line:
    // every term differs, so a swapped weight shows.
    const std::vector<double> ratios = {1.4};
    const FormatSpec spec{ratios, 0.8};
    // The bottom line, row 140, is left out of the strong rows and keeps the background 0.01, so
    // the edge term is 0.16 / 0.2 = 0.8.
    const GradientProfiles p = line_profiles(200, 200, {10, 160}, {40}, 0.05);
    const FrameCandidate c = score_rectangle(200, 200, p, packed(10, 40, 160, 140), spec, 0.0);

    EXPECT_NEAR(c.aspect, 0.6863960386956753, 1e-12);
    EXPECT_NEAR(c.edge, (0.05 + 0.05 + 0.05 + 0.01) / 0.2, 1e-12);
    // The box covers 150 * 100 / 40000 = 0.375 of the raster, below the spec's 0.8, so this term
    // is not capped.
    EXPECT_NEAR(c.area, 0.375 / 0.8, 1e-12);
    EXPECT_NEAR(c.center, 1.0 - std::sqrt(0.15 * 0.15 + 0.1 * 0.1) / 0.85, 1e-12);
    EXPECT_NEAR(c.symmetry, 1.0 - std::sqrt(std::pow(30.0 / 56.0, 2) + std::pow(20.0 / 56.0, 2)),
                1e-12);
    // Symmetry is computed but has no share in this confidence. The four weights sum to 1, so
    // terms within 0 to 1 keep the result in that range.
    EXPECT_NEAR(c.confidence, 0.1 * c.center + 0.5 * c.aspect + 0.3 * c.edge + 0.1 * c.area,
                1e-15);
}

TEST(ScoreRectangle, AreaTermOnlyBetweenFifteenAndNinetyNinePointFivePercent) {
    struct Case {
        std::uint16_t right;
        double expected;
    };
    // 1000 x 1 raster: the area fraction is the width in thousandths.
    const Case cases[] = {
        {150, 0.3}, {149, 0.0}, {995, 1.0}, {996, 0.0}, {400, 0.8},
    };
    const std::vector<double> ratios = {1.0};
    const FormatSpec spec{ratios, 0.5};
    // The bottom edge is 1, so the row profile needs a second entry although the raster has a
    // single row.
    GradientProfiles p = line_profiles(1001, 2, {}, {}, 1.0);
    for (const Case& c : cases) {
        const FrameCandidate fc = score_rectangle(1000, 1, p, packed(0, 0, c.right, 1), spec, 0.0);
        EXPECT_NEAR(fc.area, c.expected, 1e-12) << c.right;
    }
}

TEST(ScoreRectangle, ZeroHeightScoresItsAspectWithHeightOne) {
    const std::vector<double> ratios = {30.0};
    const FormatSpec spec{ratios, 0.5};
    const GradientProfiles p = line_profiles(100, 100, {}, {}, 1.0);
    EXPECT_EQ(score_rectangle(100, 100, p, packed(10, 40, 40, 40), spec, 0.0).aspect, 1.0);
}

TEST(ScoreRectangle, EdgeOutsideItsProfileIsAnInternalFault) {
    const std::vector<double> ratios = {1.0};
    const FormatSpec spec{ratios, 0.5};
    const GradientProfiles p = line_profiles(100, 80, {}, {}, 1.0);
    // Right edge 100 is one past the last column index, 99, and in the next call bottom edge 80 is
    // one past row 79. The last call uses the highest valid index on both axes.
    EXPECT_THROW(score_rectangle(100, 80, p, packed(10, 10, 100, 70), spec, 0.0), InternalFault);
    EXPECT_THROW(score_rectangle(100, 80, p, packed(10, 10, 90, 80), spec, 0.0), InternalFault);
    EXPECT_NO_THROW(score_rectangle(100, 80, p, packed(10, 10, 99, 79), spec, 0.0));
}

}  // namespace
}  // namespace kestrine
