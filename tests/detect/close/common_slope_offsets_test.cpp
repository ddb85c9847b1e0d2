#include "detect/close/common_slope_offsets.hpp"

#include "detect/close/close_sides.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrine {
namespace {

// 21 points, positions -100 .. 100, lying `depth` deep under the rotation
// `frame_slope` as seen from a side of sign `sign`.
EdgeLine line_at(double depth, double frame_slope, int sign, double own_slope, double weight) {
    EdgeLine line;
    for (int k = -10; k <= 10; ++k) {
        const double pos = 10.0 * k;
        line.points.push_back({pos, depth + pos * frame_slope * double(sign)});
    }
    line.slope = own_slope;
    line.weight = weight;
    return line;
}

TEST(CommonSlopeOffsets, WeightedSlopeGivesEachSideItsSignedInset) {
    // (0.01 * 1 + 0.002 * 3 + 0.5 * 0 + 0.005 * 4) / 8 = 0.0045: a line of
    // weight 0 does not move the rotation however steep it is.
    const double s = 0.0045;
    const std::array<EdgeLine, 4> lines{
        line_at(20.5, s, kSideSigns[0], 0.01, 1.0),
        line_at(11.2, s, kSideSigns[1], 0.002, 3.0),
        line_at(30.5, s, kSideSigns[2], 0.5, 0.0),
        line_at(-3.5, s, kSideSigns[3], 0.005, 4.0),
    };
    const CommonSlope common = common_slope_offsets(kSideSigns, lines);
    EXPECT_DOUBLE_EQ(common.slope, s);
    // Residuals flat under each side's own sign: their ceiling, and 0 for
    // a line lying outside the image.
    EXPECT_EQ(common.offsets, (std::array<std::uint64_t, 4>{21, 12, 31, 0}));
}

TEST(CommonSlopeOffsets, NoWeightLeavesNoSlope) {
    const std::array<EdgeLine, 4> lines{
        line_at(20.0, 0.0, 1, 0.01, 0.0), line_at(20.0, 0.0, -1, 0.01, 0.0),
        line_at(20.0, 0.0, -1, 0.01, 0.0), line_at(20.0, 0.0, 1, 0.01, 0.0)};
    EXPECT_TRUE(std::isnan(common_slope_offsets(kSideSigns, lines).slope));
}

}  // namespace
}  // namespace kestrine
