#include "detect/boundaries/boundary_recheck.hpp"

#include "detect/boundaries/boundary_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrine {
namespace {

using testing::box;

const FrameCandidate kBox = box(50, 30, 150, 130);

// Lines on the edges of kBox; a vertical line may run from column a (at the
// top) to b (at the bottom), a horizontal one from row a (left) to b
// (right).
EdgeFit vertical_line(double a, double b, double angle = 0.0) {
    return {angle, {a, 30.0}, {b, 130.0}};
}
EdgeFit horizontal_line(double a, double b, double angle = 0.0) {
    return {angle, {50.0, a}, {150.0, b}};
}

EdgeFits on_the_box() {
    return {vertical_line(50, 50), vertical_line(150, 150), horizontal_line(30, 30),
            horizontal_line(130, 130)};
}

TEST(RecheckEdges, FittedEdgesMustLieOnTheBoxAtTheirInnerEnd) {
    struct Case {
        const char* name;
        std::size_t edge;
        EdgeFit fit;
        std::optional<RecheckMismatch> mismatch;
    };
    const Case cases[] = {
        {"on the box", 0, vertical_line(50, 50), std::nullopt},
        {"right 4 inside", 1, vertical_line(146, 146), std::nullopt},
        {"right 5 inside", 1, vertical_line(145, 145), RecheckMismatch{1, 145.0, 150, 0.0}},
        {"right 5 outside", 1, vertical_line(155, 155), RecheckMismatch{1, 155.0, 150, 0.0}},
        // The inner end counts: a tilted left line from 44 to 46 ends 4
        // pixels off, one from 45 to 44 ends 5 off.
        {"left, inner end 4 off", 0, vertical_line(44, 46, 0.5), std::nullopt},
        {"left, inner end 5 off", 0, vertical_line(45, 44, 0.5), RecheckMismatch{0, 45.0, 50, 0.5}},
        {"top, inner end 5 off", 2, horizontal_line(24, 25), RecheckMismatch{2, 25.0, 30, 0.0}},
        {"bottom, inner end 4 off", 3, horizontal_line(134, 126), std::nullopt},
        {"bottom, inner end 5 off", 3, horizontal_line(135, 125),
         RecheckMismatch{3, 125.0, 130, 0.0}},
        {"tilted by 1", 2, horizontal_line(30, 30, -1.0), std::nullopt},
        {"tilted beyond 1", 2, horizontal_line(30, 30, -1.2), RecheckMismatch{2, 30.0, 30, -1.2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EdgeFits fits = on_the_box();
        fits[k.edge] = k.fit;
        const RecheckOutcome r = recheck_edges(kBox, fits, {}, {0.75, 0.75, 0.75, 0.75});
        EXPECT_EQ(r.valid, !k.mismatch.has_value());
        EXPECT_EQ(r.mismatch, k.mismatch);
    }
}

TEST(RecheckEdges, OneFaintEdgeWithoutAFitPassesOnAClearStep) {
    struct Case {
        const char* name;
        EdgeFlags absent;
        EdgeFlags vouched;
        EdgeSupports supports;
        bool valid;
    };
    const Case cases[] = {
        {"one, support 0.6", {false, false, false, true}, {}, {0.75, 0.75, 0.75, 0.6}, true},
        {"one, support 0.5", {false, false, false, true}, {}, {0.75, 0.75, 0.75, 0.5}, true},
        {"one, support 0.4", {false, false, false, true}, {}, {0.75, 0.75, 0.75, 0.4}, false},
        {"two, support 0.6", {true, false, false, true}, {}, {0.6, 0.75, 0.75, 0.6}, false},
        // Vouched edges need no fit and leave the one faint edge its pass.
        {"vouched and one faint", {true, true, false, true}, {true, true, false, false},
         {0.0, 0.0, 0.75, 0.6}, true},
        {"vouched, weak support", {true, false, false, false}, {true, false, false, false},
         {0.0, 0.75, 0.75, 0.75}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EdgeFits fits = on_the_box();
        for (std::size_t i = 0; i < 4; ++i) {
            if (k.absent[i]) fits[i].reset();
        }
        const RecheckOutcome r = recheck_edges(kBox, fits, k.vouched, k.supports);
        EXPECT_EQ(r.valid, k.valid);
        // A missing fit fails without a mismatch to report.
        EXPECT_FALSE(r.mismatch.has_value());
    }
}

// The first failing edge ends the walk: a faint left edge fails before the
// right fit's mismatch is looked at, and a right mismatch is reported
// rather than a later one at the bottom.
TEST(RecheckEdges, FirstFailingEdgeDecides) {
    EdgeFits fits = on_the_box();
    fits[kEdgeRight] = vertical_line(140, 140);
    fits[kEdgeBottom] = horizontal_line(100, 100);
    const RecheckOutcome mismatch = recheck_edges(kBox, fits, {}, {0.75, 0.75, 0.75, 0.75});
    EXPECT_EQ(mismatch.mismatch, (RecheckMismatch{1, 140.0, 150, 0.0}));

    fits[kEdgeLeft].reset();
    const RecheckOutcome faint = recheck_edges(kBox, fits, {}, {0.2, 0.75, 0.75, 0.75});
    EXPECT_FALSE(faint.valid);
    EXPECT_FALSE(faint.mismatch.has_value());
}

}  // namespace
}  // namespace kestrine
