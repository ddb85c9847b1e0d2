#include "roll/roll_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrine {
namespace {

TEST(MedianCrop, EachFieldIsItsOwnMedian) {
    // No single crop is the median setup: every field's middle value comes
    // from a different crop.
    const std::vector<NormalizedCrop> crops = {
        {0.10, 0.30, 0.70, 0.90, -1.0},
        {0.20, 0.10, 0.90, 0.70, 2.0},
        {0.30, 0.20, 0.80, 0.80, 0.5},
    };
    const RollSetup s = median_crop(crops);
    EXPECT_EQ(s.left, 0.20);
    EXPECT_EQ(s.top, 0.20);
    EXPECT_EQ(s.right, 0.80);
    EXPECT_EQ(s.bottom, 0.80);
    EXPECT_EQ(s.angle, 0.5);
}

TEST(MedianCrop, EmptyListGivesZeros) {
    const RollSetup s = median_crop({});
    EXPECT_EQ(s.left, 0.0);
    EXPECT_EQ(s.bottom, 0.0);
    EXPECT_EQ(s.angle, 0.0);
}

TEST(CropEdgeSelectors, ReadLeftTopRightBottom) {
    const NormalizedCrop c{0.1, 0.2, 0.3, 0.4, 9.0};
    EXPECT_EQ(crop_edge_selectors[0](c), 0.1);
    EXPECT_EQ(crop_edge_selectors[1](c), 0.2);
    EXPECT_EQ(crop_edge_selectors[2](c), 0.3);
    EXPECT_EQ(crop_edge_selectors[3](c), 0.4);
}

TEST(EdgeDistance, LargestEdgeDifferencePassingOverNaN) {
    const RollSetup s{0.1, 0.1, 0.9, 0.7, 0.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The angle is not compared.
    EXPECT_EQ(edge_distance(NormalizedCrop{0.1, 0.1, 0.9, 0.7, 3.0}, s), 0.0);
    EXPECT_EQ(edge_distance(NormalizedCrop{0.1, 0.1, 0.9, 0.75, 0.0}, s), std::fabs(0.75 - 0.7));
    // A broken edge in any position must not hide the others.
    EXPECT_EQ(edge_distance(NormalizedCrop{nan, 0.2, 0.9, 0.7, 0.0}, s), 0.2 - 0.1);
    EXPECT_EQ(edge_distance(NormalizedCrop{0.2, 0.1, 0.9, nan, 0.0}, s), 0.2 - 0.1);
}

}  // namespace
}  // namespace kestrine
