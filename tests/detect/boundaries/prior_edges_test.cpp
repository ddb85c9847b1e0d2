#include "detect/boundaries/prior_edges.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrine {
namespace {

using testing::box;

// Lines at 50 and 450 with a margin of 5; 10 pixels per millimetre, so a
// box is overlong beyond 375 pixels along the film.
PerforationPrior prior(bool vertical) {
    PerforationPrior p;
    p.vertical = vertical;
    p.low = 50.0;
    p.high = 450.0;
    p.margin = 5.0;
    p.scale_rows = 10.0;
    return p;
}

TEST(PriorEdges, VouchedAndOverlongEdgesFollowThePriorsOrientation) {
    struct Case {
        const char* name;
        std::optional<PerforationPrior> prior;
        FrameCandidate box;
        EdgeFlags vouched;
        EdgeFlags overlong;
    };
    const Case cases[] = {
        {"vertical, long", prior(true), box(45, 10, 455, 400), {true, true, false, false},
         {false, false, true, true}},
        // 375 pixels is not longer than a frame.
        {"vertical, frame long", prior(true), box(53, 10, 447, 385), {true, true, false, false},
         {}},
        {"vertical, left off its line", prior(true), box(56, 10, 447, 400),
         {false, true, false, false}, {}},
        {"horizontal, long", prior(false), box(10, 47, 400, 452), {false, false, true, true},
         {true, true, false, false}},
        {"horizontal, bottom off its line", prior(false), box(10, 47, 400, 444),
         {false, false, true, false}, {}},
        // The lines of a vertical prior say nothing about top and bottom.
        {"vertical, top and bottom on the lines", prior(true), box(100, 50, 300, 450), {}, {}},
        {"no prior", std::nullopt, box(45, 10, 455, 400), {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(vouched_edges(k.box, k.prior), k.vouched);
        EXPECT_EQ(overlong_edges(k.box, k.prior), k.overlong);
    }
}

}  // namespace
}  // namespace kestrine
