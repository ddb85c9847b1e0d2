#include "detect/squares/wider_pitch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrine {
namespace {

// A 768 pixels wide raster (W / 20 = 38) and frame height 500; the chosen
// pair at 200 and 700 has the mean level 0.9, so further gaps need a level
// above 0.93.
constexpr std::uint64_t kWidth = 768;
constexpr double kHeight = 500.0;
const GapPair kChosen{0.9, {200, 0.88, 0.9}, {700, 0.92, 0.9}};

bool pitch_pair(GapLine g1, GapLine g2) {
    const std::vector<GapLine> lefts{{180, 0.95, 0.9}, g1};
    const std::vector<GapLine> rights{g2, {710, 0.95, 0.9}};
    return has_pitch_pair(lefts, rights, kChosen, kHeight, kWidth);
}

TEST(HasPitchPair, FurtherGapsSpacedLikeAWiderFrame) {
    struct Case {
        const char* name;
        GapLine g1;
        GapLine g2;
        bool expected;
    };
    const Case cases[] = {
        {"1.45 heights apart", {100, 0.95, 0.6}, {825, 0.95, 0.6}, true},
        {"exactly 1.35", {100, 0.95, 0.9}, {775, 0.95, 0.9}, true},
        {"exactly 1.55", {100, 0.95, 0.9}, {875, 0.95, 0.9}, true},
        {"below 1.35", {100, 0.95, 0.9}, {774, 0.95, 0.9}, false},
        {"above 1.55", {100, 0.95, 0.9}, {876, 0.95, 0.9}, false},
        {"a weak outer gap", {100, 0.95, 0.59}, {825, 0.95, 0.9}, false},
        {"an outer gap no brighter than the pair", {100, 0.92, 0.9}, {825, 0.95, 0.9}, false},
        {"outer gaps of different levels", {100, 0.94, 0.9}, {825, 1.0, 0.9}, false},
        // More than W / 20 beyond the chosen lines on both sides.
        {"left gap too close", {162, 0.95, 0.9}, {887, 0.95, 0.9}, false},
        {"left gap just far enough", {161, 0.95, 0.9}, {886, 0.95, 0.9}, true},
        {"right gap too close", {13, 0.95, 0.9}, {738, 0.95, 0.9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pitch_pair(c.g1, c.g2), c.expected);
    }
}

}  // namespace
}  // namespace kestrine
