#include "detect/close/edge_offset_vote.hpp"

#include "close_scenes.hpp"
#include "detect/close/side_sampling.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::vote_raster;
using testing::VoteScene;

std::optional<FormatResult> vote(const VoteScene& scene, double max_rotation = 5.0) {
    const LumaRaster raster = vote_raster(scene);
    return vote_edge_offsets(raster, sample_side_profiles(raster, ProfileLayout::wide, 0),
                             scene.level, max_rotation);
}

TEST(VoteEdgeOffsets, FindsAFrameWhoseEdgesShowInPartOfTheProfiles) {
    // Edges at insets 45, 30, 45, 30 of 900 x 600 (an 810 x 540 frame). The
    // crop clears each edge by a pixel: ceil(edge + 0.75).
    const std::optional<FormatResult> found = vote(VoteScene{});
    ASSERT_TRUE(found.has_value());
    const FrameCandidate& c = found->chosen;
    EXPECT_EQ(c.left, 46u);
    EXPECT_EQ(c.top, 31u);
    EXPECT_EQ(c.right, 854u);
    EXPECT_EQ(c.bottom, 569u);
    EXPECT_EQ(c.angle, 0.0);
    EXPECT_EQ(c.state, kStateAccepted);
    // About 45 % of each side's profiles step at the edge: that is each
    // side's vote and share of hits, and under the cap of 0.55 per side.
    for (const double measure : {c.edge, c.edge_support, c.edge_continuity}) {
        EXPECT_GT(measure, 0.4);
        EXPECT_LT(measure, 0.55);
    }
    EXPECT_LE(c.edge_continuity, c.edge);
}

TEST(VoteEdgeOffsets, ATurnedFrameVotesForItsSlope) {
    // Slope 0.006 is the 11th candidate: atan(0.006) = 0.344 degrees.
    VoteScene turned;
    turned.slope = 0.006;
    struct Case {
        double max_rotation;
        bool found;
    };
    for (const Case c : {Case{5.0, true}, Case{-0.34, true}, Case{0.33, false}}) {
        const std::optional<FormatResult> found = vote(turned, c.max_rotation);
        ASSERT_EQ(found.has_value(), c.found) << c.max_rotation;
        if (!found) continue;
        EXPECT_EQ(found->chosen.angle, 0.34);
        EXPECT_NEAR(double(found->chosen.left), 46.0, 2.0);
        EXPECT_NEAR(double(found->chosen.top), 31.0, 2.0);
        EXPECT_NEAR(double(found->chosen.right), 854.0, 2.0);
        EXPECT_NEAR(double(found->chosen.bottom), 569.0, 2.0);
    }

    // The steepest candidates lie beyond the slope limit of 0.022.
    VoteScene steep;
    steep.slope = 0.024;
    EXPECT_FALSE(vote(steep).has_value());
}

TEST(VoteEdgeOffsets, AnInnerEdgeGivesWayToAnOuterEdgeOnFlatFilmBase) {
    // The left side votes hardest for an edge at 55, but outside it a
    // quarter of the rows (all of them rows where the frame is dark) are
    // 0.03 darker: an uneven band. Outside the weaker edge those rows make at
    // 45, the film base lies flat at the level: the outer edge is taken. (The
    // frame is wide enough for 3:2 either way.)
    VoteScene scene;
    scene.inset = {55, 30, 45, 30};
    scene.outer = {45, 0, 0, 0};
    scene.outer_drop = 0.03;
    scene.outer_share = 0.25;
    scene.outer_phase = 0.0;
    const std::optional<FormatResult> found = vote(scene);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->chosen.left, 46u);
    EXPECT_EQ(found->chosen.right, 854u);
}

TEST(VoteEdgeOffsets, AFrameTooNarrowFor3x2TakesTheOneSideWithAnOuterEdge) {
    // The left edge is caught 15 px inside a faint outer edge (a drop of
    // 0.01 in 60 % of the profiles): 795 x 540 is too narrow for 3:2, and only
    // the left side has an edge where 3:2 puts it.
    VoteScene one;
    one.inset = {60, 30, 45, 30};
    one.outer = {45, 0, 0, 0};
    const std::optional<FormatResult> repaired = vote(one);
    ASSERT_TRUE(repaired.has_value());
    EXPECT_EQ(repaired->chosen.left, 46u);
    EXPECT_EQ(repaired->chosen.right, 854u);

    // Both sides caught inside, both with an outer edge 30 px out: either
    // repair would do, so neither is trusted.
    VoteScene both;
    both.inset = {60, 30, 60, 30};
    both.outer = {30, 0, 30, 0};
    EXPECT_FALSE(vote(both).has_value());
}

TEST(VoteEdgeOffsets, TheCropClearsAStretchOfDeeperEdge) {
    // Over 80 rows the left edge lies 2 px deeper: about a seventh of the
    // left side's steps sit at 47, enough to move the crop to ceil(47.75).
    VoteScene notched;
    notched.notch_from = 400.0;
    notched.notch_to = 480.0;
    notched.notch_depth = 2.0;
    const std::optional<FormatResult> found = vote(notched);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->chosen.left, 48u);
    EXPECT_EQ(found->chosen.right, 854u);
}

TEST(VoteEdgeOffsets, ATopEdgeOffTheCommonSlopeIsCroppedDeeper) {
    // The top edge alone runs 0.006 px down per pixel to the right: it keeps
    // its own slope, 0.006 from the common one, so the crop clears its far
    // end (450 px times 0.006, plus 0.35, rounded up: 4 px) and one more
    // pixel for a side that strays that far.
    VoteScene tilted;
    tilted.top_tilt = 0.006;
    const std::optional<FormatResult> found = vote(tilted);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->chosen.angle, 0.0);
    EXPECT_EQ(found->chosen.top, 35u);
    EXPECT_EQ(found->chosen.left, 46u);
    EXPECT_EQ(found->chosen.bottom, 569u);
}

TEST(VoteEdgeOffsets, BandAveragedProfilesVoteOverTheSameEdges) {
    const LumaRaster raster = vote_raster(VoteScene{});
    const std::optional<FormatResult> narrow = side_profile_sets(raster, 0.8, 5.0, 1);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(narrow->chosen.angle, 0.0);
    EXPECT_EQ(narrow->chosen.left, 46u);
    EXPECT_EQ(narrow->chosen.top, 31u);
    EXPECT_EQ(narrow->chosen.right, 854u);
    EXPECT_EQ(narrow->chosen.bottom, 569u);

    // Averaged over 7 lines, profiles near the stripes' ends step partly,
    // and two thirds or more of each side votes for the edge. Every side's
    // vote then exceeds the cap of 0.55 under the slope candidates 0 and
    // 0.003 alike; of equal totals the later candidate wins. Residuals under
    // that slope spread by up to 0.7 px, and each crop clears one pixel more.
    const std::optional<FormatResult> wide = side_profile_sets(raster, 0.8, 5.0, 3);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->chosen.angle, 0.17);
    EXPECT_EQ(wide->chosen.left, 47u);
    EXPECT_EQ(wide->chosen.top, 32u);
    EXPECT_EQ(wide->chosen.right, 853u);
    EXPECT_EQ(wide->chosen.bottom, 568u);
}

}  // namespace
}  // namespace kestrine
