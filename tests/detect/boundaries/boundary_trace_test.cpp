#include "detect/boundaries/boundary_trace.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrine {
namespace {

using testing::box;

// Supports and fit angles are rounded half away from zero to hundredths,
// end points to whole pixels (a small negative one to -0.0), and printed in
// their shortest form; the seed angle is printed with two decimals.
TEST(BoundaryTraceText, FitsLineListsTheSeedAndEveryFit) {
    const EdgeFits fits = {
        std::nullopt,
        EdgeFit{0.125, {40.5, 28.0}, {-0.4, 133.0}},
        EdgeFit{-0.375, {42.0, 30.49}, {157.0, 29.5}},
        std::nullopt,
    };
    EXPECT_EQ(boundary_fits_trace_text(box(42, 28, 157, 133, -1.5), {0, 0, 1, -1},
                                       {true, false, false, true}, {0.125, 1.0, 0.0, 0.333}, fits),
              "fits (42,28)-(157,133) a=-1.50 rebate=[0, 0, 1, -1] vouched=[true, false, false, "
              "true] seed=[0.13, 1.0, 0.0, 0.33]: [None, Some((0.13, [(41.0, 28.0), (-0.0, "
              "133.0)])), Some((-0.38, [(42.0, 30.0), (157.0, 30.0)])), None]");
}

TEST(BoundaryTraceText, FitsLineShowsSupportsThatAreNotANumber) {
    const std::string text =
        boundary_fits_trace_text(box(1, 2, 3, 4), {0, 0, 0, 0}, {},
                                 {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0}, {});
    EXPECT_EQ(text,
              "fits (1,2)-(3,4) a=0.00 rebate=[0, 0, 0, 0] vouched=[false, false, false, false] "
              "seed=[NaN, 0.0, 0.0, 0.0]: [None, None, None, None]");
}

TEST(BoundaryTraceText, MaskRingAndRecheckLines) {
    EXPECT_EQ(mask_ring_trace_text(box(40, 30, 160, 130)),
              "mask ring (40,30)-(160,130) -> invalid");
    EXPECT_EQ(recheck_trace_text(box(50, 30, 150, 130), {1, 145.26, 150, -1.234}),
              "recheck (50,30)-(150,130) edge 1: fitted 145.3 vs 150 angle -1.23 -> invalid");
}

}  // namespace
}  // namespace kestrine
