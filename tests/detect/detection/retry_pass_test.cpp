/*
 * Exercises the two-stage format search and the choice of a winner from its results. Most tests
 * replace the real search with a scripted one, which records each call and returns prepared
 * results, so they can check which formats are searched again, with which prior score and on which
 * cache. Others feed hand-made results straight to the prior score and to the choice of the best
 * format, and compare the confidences with the formula written out. The last one runs the real
 * search on a drawn scene, once with and once without parallel work.
 */
#include "detect/detection/retry_pass.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/ranking/format_table.hpp"
#include "detect/scoring/box_fixtures.hpp"
#include "detect/scoring/candidate_equality.hpp"
#include "detect/scoring/scene_fixtures.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace kestrine {
namespace {

using testing::same_bits;
using testing::same_candidate;

// A 3:2 box whose stored aspect is its exact fit to 3:2, so that judging it
// against a 3:2 format changes nothing.
FrameCandidate frame(double confidence, std::uint8_t state = kStateAccepted, double angle = 0.0) {
    // The box runs from (10, 20) to (160, 120), so it is 150 wide and 100 high.
    FrameCandidate c = test_support::frame_box(10, 20, 160, 120, angle, confidence, state);
    c.aspect = 1.0;
    return c;
}

// Wraps a candidate as a search result in which the chosen box is also the first listed one, which
// the re-scoring tests depend on. The two counts are arbitrary marks; the tie test changes one to
// tell results apart.
std::optional<FormatResult> found(const FrameCandidate& c) {
    FormatResult r;
    r.chosen = c;
    r.candidates = {c};
    r.candidate_count = 9;
    r.evaluated_angle_count = 3;
    return r;
}

using Results = std::vector<std::optional<FormatResult>>;

// A stand-in for the multi-format search that answers each pass with the
// given results and remembers how it was called.
struct ScriptedPass {
    struct Call {
        std::size_t format_count = 0;
        bool broad = false;
        std::optional<double> prior;
        // Kept to compare the two calls' caches by address; the tests do not read through it.
        BoundaryCache* cache = nullptr;
    };
    Results normal;
    // Holds one entry for each format searched again, in the order of those formats, not one for
    // each format of the first pass.
    Results broad;
    std::vector<Call> calls;

    // The returned function captures this object by pointer, so the script has to outlive every
    // call made through it.
    FormatPass pass() {
        return [this](std::span<const FormatSpec> formats, bool is_broad, BoundaryCache& cache,
                      const std::optional<double>& prior) {
            calls.push_back({formats.size(), is_broad, prior, &cache});
            // The broad pass sees the verdicts the normal pass stored.
            if (!is_broad) cache.emplace(BoxKey{1, 2, 3, 4, 0}, BoundaryCheck{});
            if (is_broad) {
                // The normal pass stored one entry. A size of 0 would mean the broad pass was
                // handed a fresh cache and the earlier verdicts were lost.
                EXPECT_EQ(cache.size(), 1u);
            }
            return is_broad ? broad : normal;
        };
    }
};

// Both formats are 3:2, so the boxes made by frame() fit either one exactly and keep their
// confidence when judged.
const std::vector<FormatSpec> kTwo = {format_spec("6x9"), format_spec("35mm")};

// The script would answer with two results whenever it is called, so absent results together with
// an empty call list show that a flat raster stops before the search. The answer still has one
// empty entry per format, which keeps it aligned with the format list.
TEST(RetryPass, RasterWithoutVariationRunsNoSearch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        LumaRaster raster;
        bool searched;
    };
    const Case cases[] = {
        {"all 0.5", testing::flat_raster(40, 30, 0.5), false},
        {"no samples", LumaRaster{{}, 0, 0}, false},
        {"one sample differs", [] {
             LumaRaster r = testing::flat_raster(40, 30, 0.5);
             // A difference of 0.0000001 in the very last sample already counts as variation, so
             // the check must read to the end and may not round such a step away.
             r.samples.back() = 0.5000001;
             return r;
         }(), true},
        {"a sample that is not a number", [&] {
             LumaRaster r = testing::flat_raster(40, 30, 0.5);
             // NaN compares false with every number, so a check built on smallest and largest
             // values could pass over it. The case requires that such a raster is searched.
             r.samples[7] = nan;
             return r;
         }(), true},
    };
    for (const Case& c : cases) {
        ScriptedPass script;
        script.normal = {found(frame(0.9)), found(frame(0.8))};
        const Results results = retry_formats(c.raster, kTwo, true, false, script.pass());
        ASSERT_EQ(results.size(), 2u) << c.what;
        EXPECT_EQ(!script.calls.empty(), c.searched) << c.what;
        EXPECT_EQ(results[0].has_value(), c.searched) << c.what;
        EXPECT_EQ(results[1].has_value(), c.searched) << c.what;
    }
}

// Covers which results count as weak, what the second pass is given and how its answers are
// merged. A result is retried when it is not accepted or its confidence is low: 0.64 is weak and
// 0.7 is not. The prior is formed from the results that were not weak, and is left out when there
// are none, when use_prior is off or when tracing is on.
TEST(RetryPass, WeakResultsAreSearchedAgainBroadly) {
    const LumaRaster raster = testing::box_raster(40, 30, 0.9, 0.2, 5, 5, 35, 25);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Results normal;
        Results broad;
        bool use_prior;
        bool tracing;
        // Indices into the normal results, ascending; entry j is answered by broad[j]. Empty means
        // that no second pass is expected.
        std::vector<std::size_t> retried;  // the normal results replaced
        // What the second pass should receive; the first pass is expected to get no prior in every
        // case.
        std::optional<double> prior;
    };
    const Case cases[] = {
        {"confident: no broad pass", {found(frame(0.7))}, {}, true, false, {}, std::nullopt},
        {"weak, no confident result: no prior",
         {found(frame(0.6))}, {found(frame(0.3, kStateNotAccepted))}, true, false, {0},
         std::nullopt},
        {"weak beside a confident result: its score is the prior",
         {found(frame(0.8)), found(frame(0.5))}, {std::nullopt}, true, false, {1}, 0.8},
        {"without use_prior", {found(frame(0.8)), found(frame(0.5))}, {found(frame(0.4))}, false,
         false, {1}, std::nullopt},
        {"tracing forms no prior", {found(frame(0.8)), found(frame(0.5))}, {found(frame(0.4))},
         true, true, {1}, std::nullopt},
        {"absent results are never retried", {std::nullopt, found(frame(0.5))},
         {found(frame(0.7))}, true, false, {1}, std::nullopt},
        {"not accepted, however confident",
         {found(frame(0.9, kStateNotAccepted)), found(frame(0.9))}, {found(frame(0.2))}, true,
         false, {0}, 0.9},
        {"a confidence that is not a number is not weak", {found(frame(nan))}, {}, true, false,
         {}, std::nullopt},
        {"0.64 is weak; the broad result replaces it whatever it is",
         {found(frame(0.64)), found(frame(0.64))},
         {found(frame(0.3, kStateNotAccepted)), std::nullopt}, true, false, {0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        ScriptedPass script;
        script.normal = c.normal;
        script.broad = c.broad;
        // Takes as many formats as the case has normal results, so a case may list one or two, but
        // not more than kTwo holds.
        const std::span<const FormatSpec> formats(kTwo.data(), c.normal.size());
        const Results results =
            retry_formats(raster, formats, c.use_prior, c.tracing, script.pass());

        // Has to stop the test on failure, because the second call is read below whenever
        // something was retried.
        ASSERT_EQ(script.calls.size(), c.retried.empty() ? 1u : 2u) << c.what;
        EXPECT_FALSE(script.calls[0].broad) << c.what;
        EXPECT_FALSE(script.calls[0].prior) << c.what;
        ASSERT_EQ(results.size(), c.normal.size()) << c.what;
        // Builds the merged answer by hand: start from the normal results and overwrite the
        // retried places. With normal results 0.8 and 0.5, retried {1} and an absent broad result,
        // place 0 keeps 0.8 and place 1 becomes empty, so the weak 0.5 is not kept as a fallback.
        std::vector<std::optional<FormatResult>> expected = c.normal;
        if (!c.retried.empty()) {
            const ScriptedPass::Call& broad = script.calls[1];
            EXPECT_TRUE(broad.broad) << c.what;
            // The second pass gets just the weak formats, not the full list again.
            EXPECT_EQ(broad.format_count, c.retried.size()) << c.what;
            EXPECT_EQ(broad.cache, script.calls[0].cache) << c.what;
            ASSERT_EQ(broad.prior.has_value(), c.prior.has_value()) << c.what;
            if (c.prior) {
                EXPECT_TRUE(same_bits(*broad.prior, *c.prior)) << c.what;
            }
            for (std::size_t j = 0; j < c.retried.size(); ++j) {
                expected[c.retried[j]] = c.broad[j];
            }
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            ASSERT_EQ(results[i].has_value(), expected[i].has_value()) << c.what << " " << i;
            if (results[i]) {
                EXPECT_TRUE(same_candidate(results[i]->chosen, expected[i]->chosen))
                    << c.what << " " << i;
            }
        }
    }
}

TEST(RetryPass, PriorScoreRescoresTheAspectAndChargesTheAngle) {
    // A 150 x 100 box judged as 3:2 fits exactly: a stored aspect of 0.8
    // gains 0.2 x 0.10296; then 0.0015 per degree.
    FrameCandidate c = frame(0.7, kStateAccepted, -2.0);
    // Below the exact fit of 1.0, so judging the box has something to gain.
    c.aspect = 0.8;
    const std::vector<FormatSpec> formats = {format_spec("6x9")};
    const Results results = {found(c)};
    const std::optional<double> prior = retry_prior_score(results, formats);
    ASSERT_TRUE(prior);
    // Works out as 0.7 + 0.020592 - 0.003 = 0.717592; the angle of -2.0 is charged by its size,
    // not its sign. The expression keeps this order of operations because another order could
    // round differently and fail an exact comparison.
    EXPECT_TRUE(same_bits(*prior, (0.7 + (1.0 - 0.8) * 0.10296) - 0.0015 * 2.0));

    // The largest score wins, not the first or the most confident.
    const Results two = {found(frame(0.9, kStateAccepted, 20.0)), found(frame(0.88))};
    // The 0.9 box is tilted by 20 degrees and drops to 0.9 - 0.03 = 0.87, just under the untilted
    // 0.88.
    EXPECT_TRUE(same_bits(*retry_prior_score(two, kTwo), 0.88));
}

// Acceptance ranks before score, and the score includes the angle charge: 0.802 at 2 degrees
// counts as 0.799 and loses to 0.8. A tie goes to the later format.
TEST(BestFormat, AcceptedBeforeNotAcceptedThenScoreThenTheLaterFormat) {
    const std::vector<FormatSpec> three = {format_spec("6x9"), format_spec("35mm"),
                                           format_spec("6x9")};
    struct Case {
        const char* what;
        Results results;
        // Index of the expected winner in results, or empty when no result is present.
        std::optional<std::size_t> best;
    };
    const Case cases[] = {
        {"equal scores: the later format", {found(frame(0.8)), found(frame(0.8)), std::nullopt},
         1},
        {"accepted 0.5 beats not accepted 0.9",
         {found(frame(0.9, kStateNotAccepted)), found(frame(0.5)), std::nullopt}, 1},
        {"accepted first stays before a not accepted one",
         {found(frame(0.5)), found(frame(0.9, kStateNotAccepted)), std::nullopt}, 0},
        {"the higher score among the accepted",
         {found(frame(0.8)), found(frame(0.7)), found(frame(0.802, kStateAccepted, 2.0))}, 0},
        {"among not accepted ones, the higher score",
         {found(frame(0.3, kStateNotAccepted)), found(frame(0.5, kStateNotAccepted)),
          found(frame(0.4, kStateNotAccepted))},
         1},
        {"absent results take no part", {std::nullopt, std::nullopt, found(frame(0.1))}, 2},
        {"nothing at all", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<FormatResult> best = choose_best_format(c.results, three);
        ASSERT_EQ(best.has_value(), c.best.has_value()) << c.what;
        if (!best) continue;
        // Every box fits 3:2 exactly and stores that fit, so re-scoring
        // leaves the chosen candidate as it was.
        EXPECT_TRUE(same_candidate(best->chosen, c.results[*c.best]->chosen)) << c.what;
    }

    // Equal scores: the later of two otherwise identical results is the one
    // returned.
    Results tie = {found(frame(0.8)), found(frame(0.8))};
    // The equal-score case above cannot show which of two identical boxes was returned, so the
    // later one is marked with a count other than the 9 set by found().
    tie[1]->candidate_count = 42;
    EXPECT_EQ(choose_best_format(tie, kTwo)->candidate_count, 42u);
}

TEST(BestFormat, AcceptedResultIsJudgedAgainstItsOwnFormat) {
    FrameCandidate c = frame(0.7);
    c.aspect = 0.8;
    // In a prior score this tilt would cost 0.00075. The confidence expected below leaves that
    // out, so the charge affects the ranking but is not written into the result.
    c.angle = 0.5;
    FormatResult r = *found(c);
    FrameCandidate other = frame(0.6);
    // Moves the second candidate off the chosen box, so that it must come back unchanged.
    other.left = 11;
    r.candidates.push_back(other);

    const std::vector<FormatSpec> formats = {format_spec("6x9")};
    const std::optional<FormatResult> best = choose_best_format({r}, formats);
    ASSERT_TRUE(best);
    EXPECT_TRUE(
        same_bits(best->chosen.confidence, std::clamp(0.7 + (1.0 - 0.8) * 0.10296, 0.0, 1.0)));
    EXPECT_NEAR(best->chosen.confidence - 0.7, 0.020592, 1e-12);
    EXPECT_EQ(best->chosen.aspect, 1.0);
    ASSERT_EQ(best->candidates.size(), 2u);
    EXPECT_TRUE(same_candidate(best->candidates[0], best->chosen));
    EXPECT_TRUE(same_candidate(best->candidates[1], other));

    // The first listed candidate is updated only when it is the chosen box.
    FormatResult moved = r;
    // The first candidate now starts at column 12 while the chosen box starts at 10, so the new
    // confidence and aspect must not be copied onto it.
    moved.candidates[0].left = 12;
    const std::optional<FormatResult> kept = choose_best_format({moved}, formats);
    EXPECT_TRUE(same_candidate(kept->candidates[0], moved.candidates[0]));

    // Judged as 6x7 the same box fits worse and loses confidence; a result
    // that is not accepted is left as it is.
    const std::vector<FormatSpec> six_by_seven = {format_spec("6x7")};
    EXPECT_LT(choose_best_format({r}, six_by_seven)->chosen.confidence, 0.7);
    FormatResult doubted = *found(frame(0.5, kStateNotAccepted));
    // An accepted box with this stored aspect would be re-scored; here both aspect and confidence
    // must survive.
    doubted.chosen.aspect = 0.2;
    EXPECT_TRUE(
        same_candidate(choose_best_format({doubted}, six_by_seven)->chosen, doubted.chosen));
}

// The whole choice over the real search, with its broad retry, answers the
// same on the worker pool as in plain loops.
TEST(BestFormat, ParallelSearchGivesTheSequentialChoice) {
    testing::Scene scene;
    scene.width = 300;
    scene.height = 220;
    scene.left = 40;
    scene.top = 30;
    scene.right = 262;
    scene.bottom = 190;
    const LumaRaster raster = testing::scene_raster(scene);
    const std::vector<FormatSpec> formats = {format_spec("35mm"), format_spec("6x6"),
                                             format_spec("6x4.5"), format_spec("6x7"),
                                             format_spec("6x8")};
    std::vector<std::optional<FormatResult>> runs;
    for (bool parallel : {false, true}) {
        // Each run builds its own context, and the parallel flag is the one input that differs
        // between them.
        const DetectContext context(std::nullopt, {}, raster, border_median(raster), parallel);
        runs.push_back(detect_best_format(context, formats, 3.0));
    }
    // Both results are dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(runs[0]);
    ASSERT_TRUE(runs[1]);
    testing::expect_same_result(*runs[0], *runs[1], "best format");
}

}  // namespace
}  // namespace kestrine
