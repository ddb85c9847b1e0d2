/*
 * Checks how combine_confidence turns ten component scores and four edge supports into one value:
 * 0.65 times the weighted scores plus 0.35 times the mean support, held to 0.45 when a support is
 * under 0.15. An optional perforation prior may raise supports first. The raised values are
 * written back into the caller's array, so each case starts from fresh or reset supports. Supports
 * are ordered left, right, top, bottom.
 */
#include "detect/scoring/confidence.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

namespace kestrine {
namespace {

FrameCandidate all_scores(double v) {
    FrameCandidate c = test_support::frame_box(100, 50, 500, 350);
    c.edge = c.aspect = c.center = c.area = c.texture = c.symmetry = c.inside_outside_contrast =
        c.edge_support = c.edge_continuity = c.stability = v;
    return c;
}

PerforationPrior prior(bool vertical, double low, double high, double margin) {
    PerforationPrior p;
    p.low = low;
    p.high = high;
    p.margin = margin;
    p.scale_rows = 10.0;
    p.vertical = vertical;
    return p;
}

TEST(CombineConfidence, WeighsEachComponentAndBlendsWithTheSupports) {
    struct Case {
        double FrameCandidate::*score;
        double weight;
    };
    const Case cases[] = {
        {&FrameCandidate::edge, 0.18},
        {&FrameCandidate::aspect, 0.18},
        {&FrameCandidate::center, 0.10},
        {&FrameCandidate::area, 0.08},
        {&FrameCandidate::texture, 0.06},
        {&FrameCandidate::symmetry, 0.08},
        {&FrameCandidate::inside_outside_contrast, 0.16},
        {&FrameCandidate::edge_support, 0.10},
        {&FrameCandidate::edge_continuity, 0.06},
        {&FrameCandidate::stability, 0.0},
    };
    for (const Case& c : cases) {
        FrameCandidate fc = all_scores(0.0);
        // With a single score set, the result isolates its weight: for edge it is 0.65 * 0.18 +
        // 0.35 * 0.5 = 0.292. The lowest support is 0.2, which keeps the cap out of play.
        fc.*c.score = 1.0;
        EdgeSupports s = {0.2, 0.4, 0.6, 0.8};
        EXPECT_NEAR(combine_confidence(fc, s, std::nullopt), 0.65 * c.weight + 0.35 * 0.5, 1e-12)
            << c.weight;
    }

    EdgeSupports ones = {1.0, 1.0, 1.0, 1.0};
    // The weights add up to 1, so full scores and full supports give 0.65 + 0.35.
    EXPECT_DOUBLE_EQ(combine_confidence(all_scores(1.0), ones, std::nullopt), 1.0);
}

TEST(CombineConfidence, AnEdgeWithoutAStepCapsTheConfidence) {
    struct Case {
        EdgeSupports supports;
        double expected;
    };
    // The limit is exclusive: a support of 0.1499 is capped, while exactly 0.15 is not and gives
    // 0.65 + 0.35 * 0.7875 = 0.925625.
    const Case cases[] = {
        {{0.1, 1.0, 1.0, 1.0}, 0.45},
        {{1.0, 1.0, 1.0, 0.1499}, 0.45},
        {{0.15, 1.0, 1.0, 1.0}, 0.65 + 0.35 * 3.15 / 4.0},
        {{1.0, 1.0, 1.0, 1.0}, 1.0},
    };
    for (const Case& c : cases) {
        EdgeSupports s = c.supports;
        EXPECT_NEAR(combine_confidence(all_scores(1.0), s, std::nullopt), c.expected, 1e-12)
            << c.supports[0] << " " << c.supports[3];
    }
    // The cap only lowers.
    EdgeSupports weak = {0.1, 0.1, 0.1, 0.1};
    EXPECT_NEAR(combine_confidence(all_scores(0.0), weak, std::nullopt), 0.035, 1e-12);
}

TEST(CombineConfidence, PerforationPriorVouchesForEdgesOnItsLines) {
    // Box 100 .. 500 across, 50 .. 350 down.
    struct Case {
        PerforationPrior prior;
        EdgeSupports raised;
    };
    // The margin is inclusive and each edge is judged alone: with margin 4, a low of 104 still
    // raises the left edge at 100 and 104.5 does not, yet the right edge is raised in both cases.
    // The last prior would fit left and right, but a horizontal one is compared with top and
    // bottom.
    const Case cases[] = {
        // Vertical prior: left against low, right against high.
        {prior(true, 100.0, 500.0, 4.0), {0.5, 0.5, 0.1, 0.9}},
        {prior(true, 104.0, 496.0, 4.0), {0.5, 0.5, 0.1, 0.9}},
        {prior(true, 104.5, 500.0, 4.0), {0.1, 0.5, 0.1, 0.9}},
        {prior(true, 100.0, 495.5, 4.0), {0.5, 0.2, 0.1, 0.9}},
        // Horizontal prior: top against low, bottom against high; a support
        // above 0.5 stays.
        {prior(false, 50.0, 350.0, 2.0), {0.1, 0.2, 0.5, 0.9}},
        {prior(false, 100.0, 500.0, 2.0), {0.1, 0.2, 0.1, 0.9}},
    };
    for (const Case& c : cases) {
        EdgeSupports s = {0.1, 0.2, 0.1, 0.9};
        const std::optional<PerforationPrior> p = c.prior;
        // Left and top both start at 0.1 and a prior reaches only one of them, so one support
        // stays under 0.15 and each of these cases ends at 0.45.
        const double confidence = combine_confidence(all_scores(1.0), s, p);
        for (std::size_t e = 0; e < 4; ++e) {
            EXPECT_EQ(s[e], c.raised[e]) << c.prior.low << " " << c.prior.high << " edge " << e;
        }
        const double mean = (s[0] + s[1] + s[2] + s[3]) / 4.0;
        const double expected = s[0] < 0.15 || s[1] < 0.15 || s[2] < 0.15 || s[3] < 0.15
                                    ? 0.45
                                    : 0.65 + 0.35 * mean;
        EXPECT_NEAR(confidence, expected, 1e-12) << c.prior.low << " " << c.prior.high;
    }
}

TEST(CombineConfidence, OneWeakSupportRaisedByThePriorLiftsTheCap) {
    EdgeSupports s = {0.1, 1.0, 1.0, 1.0};
    EXPECT_EQ(combine_confidence(all_scores(1.0), s, std::nullopt), 0.45);
    s = {0.1, 1.0, 1.0, 1.0};
    // Low lies on the left edge, which rises to 0.5; high is far from the right edge at 500, which
    // stays at 1.0.
    const std::optional<PerforationPrior> p = prior(true, 100.0, 900.0, 3.0);
    EXPECT_NEAR(combine_confidence(all_scores(1.0), s, p), 0.65 + 0.35 * 3.5 / 4.0, 1e-12);
}

}  // namespace
}  // namespace kestrine
