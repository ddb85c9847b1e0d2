/*
 * Checks when two boxes count as duplicates and which boxes a KeptCandidates list holds on to. A
 * table of box pairs goes through duplicate_boxes in both argument orders, and then one list is
 * offered more boxes than it has room for.
 */
#include "detect/scoring/candidate_keep.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

TEST(DuplicateBoxes, OverlapAboveNinetySevenPercentOfTheUnion) {
    struct Case {
        const char* what;
        BoxEdges a;
        BoxEdges b;
        bool duplicate;
    };
    // The ratio is overlap area over union area. For the one-pixel shift of a 120 by 90 box that
    // is 10710 / 10890, about 0.983; for four pixels it is 10440 / 11160, about 0.935.
    const Case cases[] = {
        {"equal boxes", {10, 10, 110, 110}, {10, 10, 110, 110}, true},
        {"overlap of exactly 0.97 is not enough", {0, 0, 100, 100}, {0, 0, 97, 100}, false},
        {"overlap of 0.98", {0, 0, 100, 100}, {0, 0, 98, 100}, true},
        {"shifted by one pixel", {20, 15, 140, 105}, {21, 15, 141, 105}, true},
        {"shifted by four pixels", {20, 15, 140, 105}, {24, 15, 144, 105}, false},
        {"disjoint", {0, 0, 10, 10}, {20, 20, 30, 30}, false},
        {"touching", {0, 0, 10, 10}, {10, 0, 20, 10}, false},
        {"two empty boxes: no union", {5, 5, 5, 9}, {5, 5, 5, 9}, false},
        // A box with a negative side counts as empty; its union with an
        // equal one is 0 rather than a wrapped-around size.
        {"inverted boxes", {30, 30, 10, 10}, {30, 30, 10, 10}, false},
        {"inverted against a real box", {30, 30, 10, 10}, {10, 10, 30, 30}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(duplicate_boxes(c.a, c.b), c.duplicate) << c.what;
        EXPECT_EQ(duplicate_boxes(c.b, c.a), c.duplicate) << c.what << " (swapped)";
    }
}

TEST(KeptCandidates, KeepsTwelveDistinctBoxesInOrder) {
    KeptCandidates kept;
    auto box = [](std::uint64_t left, double confidence) {
        return test_support::frame_box(left, 0, left + 10, 10, 0.0, confidence);
    };
    EXPECT_TRUE(kept.keep(box(0, 0.9)));
    EXPECT_FALSE(kept.keep(box(0, 0.95)));  // same box, however confident
    // These boxes are disjoint, so only the limit can turn one away: the boxes at 0 to 1100 fill
    // twelve places and those at 1200 to 1900 are dropped.
    for (std::uint64_t i = 1; i < 20; ++i) kept.keep(box(100 * i, 0.5));
    ASSERT_EQ(kept.candidates().size(), KeptCandidates::kLimit);
    // The refused duplicate had 0.95, so 0.9 shows that it did not replace the earlier box.
    EXPECT_EQ(kept.first().confidence, 0.9);
    EXPECT_EQ(kept.candidates().back().left, 1100u);
}

}  // namespace
}  // namespace kestrine
