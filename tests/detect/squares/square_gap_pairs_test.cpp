#include "detect/squares/square_gap_pairs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrine {
namespace {

// A 768 pixels wide raster: the ordinary margins put a line from 38 up to
// (not including) 276 columns from its side's border.
constexpr std::uint64_t kWidth = 768;

struct PairCase {
    const char* name;
    GapLine left;
    GapLine right;
    double h;
    GapPairRules rules;
    std::optional<double> score;  // the listed pair's score, if listed
};

constexpr GapPairRules kOrdinary{0.036, true, false};
constexpr GapPairRules kAtEdge{0.022, true, false};
constexpr GapPairRules kLineMissing{0.022, false, false};
constexpr GapPairRules kNoDarkSides{0.036, true, true};

TEST(ListGapPairs, JudgesEachPairByTheBorders) {
    const PairCase cases[] = {
        {"one frame height apart", {100, 0.9, 0.9}, {600, 0.9, 0.9}, 500, kOrdinary, 0.9},
        // 3 % wider than high: within the ordinary tolerance, not within the
        // one for a border at the raster edge.
        {"3 % off", {100, 0.9, 0.9}, {615, 0.9, 0.9}, 500, kOrdinary, 0.9 - 5 * 0.03},
        {"3 % off at the edge", {100, 0.9, 0.9}, {615, 0.9, 0.9}, 500, kAtEdge, std::nullopt},
        {"levels 0.06 apart", {100, 0.9, 0.9}, {600, 0.96, 0.9}, 500, kOrdinary, std::nullopt},
        {"pair score 0.2", {100, 0.9, 0.2}, {600, 0.9, 0.2}, 500, kOrdinary, 0.2},
        {"pair score 0.18", {100, 0.9, 0.18}, {600, 0.9, 0.18}, 500, kOrdinary, std::nullopt},
        // The margins: the left line at 275 is ordinary, at 276 it is not,
        // nor is a right line 37 columns from the right border.
        {"left line at 275", {275, 0.9, 0.5}, {575, 0.9, 0.5}, 300, kOrdinary, 0.5},
        {"left line at 276", {276, 0.9, 0.5}, {576, 0.9, 0.5}, 300, kOrdinary, std::nullopt},
        {"right line 37 from the border",
         {231, 0.9, 0.5},
         {731, 0.9, 0.5},
         500,
         kOrdinary,
         std::nullopt},
        // Outside the margins only strong, well spaced lines count, and only
        // when the borders were both found or bright rows seen.
        {"outside, strong", {30, 0.9, 0.65}, {530, 0.9, 0.7}, 500, kOrdinary, 0.675},
        {"outside, weaker", {30, 0.9, 0.64}, {530, 0.9, 0.9}, 500, kOrdinary, std::nullopt},
        {"outside, 2.4 % off", {30, 0.9, 0.9}, {542, 0.9, 0.9}, 500, kOrdinary, std::nullopt},
        {"outside, line missing", {30, 0.9, 0.9}, {530, 0.9, 0.9}, 500, kLineMissing, std::nullopt},
        {"inside, line missing", {100, 0.9, 0.9}, {600, 0.9, 0.9}, 500, kLineMissing, 0.9},
        // Without dark sides every pair needs fairly strong, well spaced lines.
        {"no dark sides", {100, 0.9, 0.48}, {600, 0.9, 0.9}, 500, kNoDarkSides, 0.69},
        {"no dark sides, weaker",
         {100, 0.9, 0.47},
         {600, 0.9, 0.9},
         500,
         kNoDarkSides,
         std::nullopt},
        {"no dark sides, 2.4 % off",
         {100, 0.9, 0.9},
         {612, 0.9, 0.9},
         500,
         kNoDarkSides,
         std::nullopt},
        {"right line left of the left one",
         {600, 0.9, 0.9},
         {100, 0.9, 0.9},
         -500,
         kOrdinary,
         std::nullopt},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<GapLine> lefts{c.left};
        const std::vector<GapLine> rights{c.right};
        const std::vector<GapPair> pairs = list_gap_pairs(lefts, rights, c.h, kWidth, c.rules);
        ASSERT_EQ(pairs.size(), c.score ? 1u : 0u);
        if (!c.score) continue;
        EXPECT_NEAR(pairs[0].score, *c.score, 1e-12);
        EXPECT_EQ(pairs[0].left, c.left);
        EXPECT_EQ(pairs[0].right, c.right);
    }
}

TEST(ListGapPairs, ListsLeftByLeft) {
    const std::vector<GapLine> lefts{{100, 0.9, 0.9}, {110, 0.9, 0.8}};
    const std::vector<GapLine> rights{{600, 0.9, 0.9}, {612, 0.9, 0.7}};
    const std::vector<GapPair> pairs = list_gap_pairs(lefts, rights, 500, kWidth, kOrdinary);
    ASSERT_EQ(pairs.size(), 4u);
    const std::uint64_t expected[4][2] = {{100, 600}, {100, 612}, {110, 600}, {110, 612}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pairs[i].left.x, expected[i][0]);
        EXPECT_EQ(pairs[i].right.x, expected[i][1]);
    }
}

TEST(ChooseGapPair, TheBestMustLeadClearly) {
    struct Case {
        std::vector<double> scores;
        std::optional<double> chosen;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{0.3}, 0.3},
        {{0.60, 0.55}, std::nullopt},
        {{0.60, 0.51}, 0.60},
        {{0.51, 0.60}, 0.60},
        {{0.3, 0.7, 0.6}, 0.7},
        {{0.3, 0.7, 0.65}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scores.size() << " pairs");
        std::vector<GapPair> pairs;
        for (const double s : c.scores) pairs.push_back({s, {100, 0.9, s}, {600, 0.9, s}});
        const std::optional<GapPair> pair = choose_gap_pair(pairs);
        ASSERT_EQ(pair.has_value(), c.chosen.has_value());
        if (pair) {
            EXPECT_EQ(pair->score, *c.chosen);
        }
    }
}

}  // namespace
}  // namespace kestrine
