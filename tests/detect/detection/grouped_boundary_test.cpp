/*
 * Follows the candidate boxes of several film formats from the sweep's short lists to at most one
 * refined choice per format. Formats that cannot reach a given prior score are emptied first. The
 * remaining boxes are fitted to the image once each, and the verdicts go into the BoundaryCache
 * under box_key; refining then combines a verdict with each format's own scores, so fitting has to
 * come before refining. Boxes that cannot beat their formats' best score are skipped, unless
 * tracing is on. The feature cache in DetectContext is the other shared state: the angles of the
 * choices are built there in advance.
 */
#include "detect/boundaries/boundary_fit.hpp"
#include "detect/detection/candidate_score.hpp"
#include "detect/detection/feature_prefill.hpp"
#include "detect/detection/finish_candidate.hpp"
#include "detect/detection/grouped_boundary_evaluation.hpp"
#include "detect/detection/multi_format_detector.hpp"
#include "detect/detection/prior_pruning.hpp"
#include "detect/detection/refined_choice.hpp"
#include "detect/detection/shared_angle_features.hpp"
#include "detect/io/raster_stats.hpp"
#include "detect/boundaries/boundary_fixtures.hpp"
#include "detect/scoring/box_fixtures.hpp"
#include "detect/scoring/candidate_equality.hpp"
#include "detect/scoring/confidence.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "detect/scoring/scene_fixtures.hpp"
#include "fault.hpp"
#include "numeric.hpp"
#include "worker_pool.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::boundary_check;
using testing::same_bits;
using testing::same_candidate;

// When border_median runs, r has already been moved from, so the call has to read the member, and
// raster has to be declared before context.
struct Photo {
    explicit Photo(LumaRaster r, bool parallel = false, std::vector<PerforationBand> bands = {},
                   std::optional<PerforationPrior> prior = std::nullopt)
        : raster(std::move(r)),
          context(std::move(prior), std::move(bands), raster, border_median(raster), parallel) {}
    LumaRaster raster;
    DetectContext context;
};

// One value for all the scores makes the combined confidence easy to predict. Stability is set
// apart at 0.3, so that a test can see whether it passes through unchanged.
FrameCandidate candidate(std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b,
                         double angle, double confidence, double scores) {
    FrameCandidate c = test_support::frame_box(l, t, r, b, angle, confidence);
    c.edge = c.aspect = c.center = c.area = c.texture = c.symmetry = scores;
    c.inside_outside_contrast = c.edge_support = c.edge_continuity = scores;
    c.stability = 0.3;
    return c;
}


// The upper bound the pruning tests work with: the confidence this candidate would get if the fit
// fully supported all four edges. With equal scores s it comes to 0.65 s + 0.35.
double full_support_confidence(const FrameCandidate& c) {
    EdgeSupports ones{1.0, 1.0, 1.0, 1.0};
    return combine_confidence(c, ones, std::nullopt);
}

TEST(GroupedBoundary, FinishedCandidateTakesTheVerdictsBoxAndRecombinesItsConfidence) {
    const Photo photo(testing::flat_raster(400, 400, 0.5));
    const FrameCandidate t = candidate(10, 20, 210, 150, 0.5, 0.8, 0.7);

    const EdgeSupports supports{0.9, 0.8, 0.7, 0.95};
    // Box, angle and state have to come from the verdict, while the edge score and the stability
    // stay those of the template t.
    const FrameCandidate fitted =
        finish_candidate(photo.context, t, boundary_check(supports, 12, 21, 208, 149, 0.75, true));
    EXPECT_EQ(fitted.left, 12u);
    EXPECT_EQ(fitted.top, 21u);
    EXPECT_EQ(fitted.right, 208u);
    EXPECT_EQ(fitted.bottom, 149u);
    EXPECT_EQ(fitted.angle, 0.75);
    EXPECT_EQ(fitted.state, kStateAccepted);
    EXPECT_EQ(fitted.stability, 0.3);
    EXPECT_EQ(fitted.edge, 0.7);
    FrameCandidate expected = t;
    EdgeSupports copy = supports;
    expected.confidence = combine_confidence(fitted, copy, std::nullopt);
    EXPECT_TRUE(same_bits(fitted.confidence, expected.confidence));

    // An invalid verdict without supports keeps the template's confidence,
    // capped.
    const FrameCandidate rejected =
        finish_candidate(photo.context, t, boundary_check(std::nullopt, 1, 2, 3, 4, 0.0, false));
    EXPECT_EQ(rejected.state, kStateNotAccepted);
    EXPECT_EQ(rejected.confidence, 0.59);
    // The cap only lowers a confidence: 0.4 is already under 0.59 and stays.
    const FrameCandidate low =
        finish_candidate(photo.context, candidate(10, 20, 210, 150, 0.5, 0.4, 0.7),
                         boundary_check(std::nullopt, 1, 2, 3, 4, 0.0, false));
    EXPECT_EQ(low.confidence, 0.4);
}

TEST(GroupedBoundary, PerforationBandAcrossTheFrameWithdrawsAcceptance) {
    // Acceptance is withdrawn when the band's centre lies inside the box by more than r. At 6
    // inside, 6 < 7.24 leaves the turned box accepted; at 2 inside, 2 is not more than r = 2. The
    // margin grows with the angle because a turned edge drifts sideways over half the height of
    // the box.
    struct Case {
        const char* what;
        PerforationBand band;
        double angle;
        bool withdrawn;
    };
    // The box spans columns 100..300 and rows 50..350 (300 high, 200 wide).
    const Case cases[] = {
        // Centre (108 + 112) / 2 = 110, ten pixels inside the left edge;
        // r = 2 at angle 0, r = 150 x tan(2 deg) + 2 = 7.24 at 2 degrees.
        {"vertical, 10 inside, flat", {true, 108, 112, 4.0}, 0.0, true},
        {"vertical, 10 inside, turned", {true, 108, 112, 4.0}, 2.0, true},
        {"vertical, 6 inside, turned", {true, 104, 108, 4.0}, 2.0, false},
        {"vertical, 2 inside, flat", {true, 100, 104, 4.0}, 0.0, false},
        {"vertical, outside", {true, 20, 40, 4.0}, 0.0, false},
        {"horizontal, across the middle", {false, 190, 210, 4.0}, 0.0, true},
        {"horizontal, below the box", {false, 360, 380, 4.0}, 0.0, false},
    };
    for (const Case& c : cases) {
        const Photo photo(testing::flat_raster(400, 400, 0.5), false, {c.band});
        const FrameCandidate t = candidate(100, 50, 300, 350, c.angle, 0.8, 0.7);
        const FrameCandidate f = finish_candidate(
            photo.context, t, boundary_check(std::nullopt, 100, 50, 300, 350, c.angle, true));
        EXPECT_EQ(f.state, c.withdrawn ? kStateNotAccepted : kStateAccepted) << c.what;
        // The verdict carries no supports, so the template's 0.8 stays as it is, and losing the
        // acceptance is what brings it down to the cap of 0.59.
        EXPECT_EQ(f.confidence, c.withdrawn ? 0.59 : 0.8) << c.what;
    }
}

TEST(GroupedBoundary, PriorEstimateAssumesFullStabilityAndRescoresTheAspect) {
    const std::array<double, 2> ratios{1.5, 2.0 / 3.0};
    FrameCandidate f = candidate(0, 0, 150, 100, -2.0, 0.75, 0.7);
    f.aspect = 0.9;
    // Stability counts as 1 here, so the mix is 0.66 + 0.12 = 0.78. The 150 x 100 box matches 1.5
    // exactly, which lifts its aspect from 0.9 to 1 and adds 0.1 x 0.10296 = 0.0103. Two degrees
    // cost 0.003, and the estimate is 0.7873.
    const double mixed = 0.88 * 0.75 + 0.12;
    EXPECT_TRUE(same_bits(prior_estimate(f, 0, 0, 150, 100, ratios),
                          (mixed + (1.0 - 0.9) * 0.10296) - 0.0015 * 2.0));
}

TEST(GroupedBoundary, PriorPruningKeepsFormatsThatCanReachThePriorScore) {
    const Photo photo(testing::flat_raster(400, 400, 0.5));
    const std::array<double, 2> ratios{1.5, 2.0 / 3.0};
    BoundaryCache empty;
    // Uncached, with a perfect aspect: it passes when 0.88 u + 0.12 >= P.
    for (double scores : {0.7, 0.8, 0.85, 0.9}) {
        FrameCandidate c = candidate(0, 0, 150, 100, 0.0, 0.5, scores);
        c.aspect = 1.0;
        const double u = full_support_confidence(c);
        // The limit is the estimate solved for u: (0.9 - 0.12) / 0.88 = 0.8864. The 1e-12 leaves
        // room for rounding should u lie on the limit itself.
        EXPECT_EQ(reaches_prior(photo.context, empty, c, ratios, 0.9), u >= 0.78 / 0.88 - 1e-12)
            << "u = " << u;
    }

    // Cached: judged by the verdict, the finished confidence and the
    // aspect of the fitted box.
    const FrameCandidate c = candidate(0, 0, 150, 100, 0.0, 0.9, 0.7);
    BoundaryCache cache;
    cache[box_key(c)] = boundary_check(std::nullopt, 0, 0, 150, 100, 0.0, true);
    const double estimate = prior_estimate(c, 0, 0, 150, 100, ratios);
    EXPECT_TRUE(reaches_prior(photo.context, cache, c, ratios, estimate));
    // nextafter gives the next larger double, which pins the test to "at least the prior score",
    // down to the last bit.
    EXPECT_FALSE(reaches_prior(photo.context, cache, c, ratios, std::nextafter(estimate, 2.0)));
    // An invalid verdict must fail the format even against a prior score as low as 0.1, whatever
    // the confidence.
    cache[box_key(c)].valid = false;
    EXPECT_FALSE(reaches_prior(photo.context, cache, c, ratios, 0.1));

    // A format is kept by its first passing candidate, else emptied.
    std::array<FormatCandidates, 2> formats;
    // Both entries are the same box and share the cached verdict, so only their own scores tell
    // them apart. The first reaches 0.44 + 0.12 + 0.9 x 0.10296 = 0.653, short of 0.8; c reaches
    // 0.792 + 0.12 + 0.3 x 0.10296 = 0.943. One success keeps the whole list, the failing entry
    // included.
    formats[0].shortlist = {candidate(0, 0, 150, 100, 0.0, 0.5, 0.1), c};
    formats[1].shortlist = {candidate(0, 0, 150, 100, 0.0, 0.5, 0.1)};
    cache[box_key(c)].valid = true;
    const std::array<FormatSpec, 2> specs{format_spec("35mm"), format_spec("35mm")};
    prune_by_prior(photo.context, cache, specs, formats, 0.8);
    EXPECT_EQ(formats[0].shortlist.size(), 2u);
    EXPECT_TRUE(formats[1].shortlist.empty());
}

TEST(GroupedBoundary, MemberIsPrunableOnlyWhenBothBoundsLieBelowItsFormatsBest) {
    const FrameCandidate base = candidate(0, 0, 150, 100, 0.0, 0.5, 0.3);
    const double u = full_support_confidence(base);  // 0.65 x 0.3 + 0.35 = 0.545
    // The rows that expect pruning rely on u lying below their best scores, the lowest of which is
    // 0.58.
    ASSERT_LT(u, 0.58);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double confidence;
        double best;
        bool prunable;
    };
    // Pruning needs a best score above 0 and two values below it: u, and the confidence cut to
    // 0.59, which is what the candidate keeps when its fit fails. A confidence of 0.7 counts as
    // 0.59, so it is below 0.6 but not below 0.59. A NaN gives no bound at all and must block
    // pruning.
    const Case cases[] = {
        {"no best yet", 0.1, 0.0, false},
        {"u not below the best", 0.1, u, false},
        {"both below", 0.55, 0.58, true},
        {"a high confidence is capped at 0.59", 0.7, 0.6, true},
        {"the capped confidence reaches the best", 0.7, 0.59, false},
        {"confidence above a low best", 0.58, 0.57, false},
        {"confidence not a number", nan, 0.9, false},
    };
    for (const Case& c : cases) {
        FrameCandidate m = base;
        m.confidence = c.confidence;
        EXPECT_EQ(member_prunable(m, c.best), c.prunable) << c.what;
    }
    FrameCandidate turned = base;
    // Both confidence bounds lie below 0.9 here, so it is the infinite angle alone that blocks
    // pruning.
    turned.angle = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(member_prunable(turned, 0.9));
}

TEST(GroupedBoundary, FormatBestIsTheLargestPositiveFiniteScoreRaised) {
    FormatBest best(2);
    // A best of 0 means "no score yet", so negative, NaN and infinite scores must leave it alone.
    // An infinite best, once stored, would lie above every finite bound and let good members be
    // pruned.
    best.raise(0, -0.5);
    best.raise(0, std::numeric_limits<double>::quiet_NaN());
    best.raise(0, std::numeric_limits<double>::infinity());
    EXPECT_EQ(best.get(0), 0.0);
    best.raise(0, 0.4);
    best.raise(0, 0.3);
    EXPECT_EQ(best.get(0), 0.4);
    EXPECT_EQ(best.get(1), 0.0);

    // Raised from many tasks at once, the largest value stays.
    FormatBest shared(1);
    // 7919 shares no factor with 1000, so the tasks raise each value from 0.001 to 1.000 once, in
    // scattered order. The largest belongs to i = 321, since 321 x 7919 = 2541999, and smaller
    // raises running beside it or after it must not overwrite it.
    parallel_for_index(1000, true, [&](std::size_t i) {
        shared.raise(0, static_cast<double>((i * 7919) % 1000 + 1) / 1000.0);
    });
    EXPECT_EQ(shared.get(0), 1.0);
}

TEST(GroupedBoundary, RefineLineShowsTheListedAndTheRefinedCandidate) {
    const FrameCandidate listed = candidate(10, 20, 160, 120, -1.0, 0.8125, 0.7);
    FrameCandidate refined = candidate(12, 21, 158, 119, -1.25, 0.7346, 0.7);
    // The value after sel is the confidence less 0.0015 per degree: 0.7346 - 0.0015 x 1.25 =
    // 0.7327. The listed 0.8125 is an exact tie and prints as 0.812.
    EXPECT_EQ(refine_trace_text(format_spec("35mm"), listed, refined),
              "refine [1.5, 0.6666666666666666]: (10,20)-(160,120) a=-1.00 conf=0.812 -> "
              "(12,21)-(158,119) a=-1.25 conf=0.735 valid=true sel=0.733");
    refined.state = kStateNotAccepted;
    EXPECT_NE(refine_trace_text(format_spec("35mm"), listed, refined).find("valid=false"),
              std::string::npos);
}

TEST(GroupedBoundary, RefinedChoiceIsTheBestFinishedCandidateTheLaterOnTies) {
    const Photo photo(testing::flat_raster(400, 400, 0.5));
    const FormatSpec spec = format_spec("35mm");
    FormatCandidates fc;
    fc.has_result = true;
    // The verdicts below carry no supports, so the confidences stay as listed. The scores are 0.7,
    // 0.6, 0.7 and 0.69 - 0.0015 = 0.6885; the first and third tie, and the third wins. The last
    // entry shares its box with the third but not its angle, and so needs a cache entry of its
    // own.
    fc.shortlist = {
        candidate(0, 0, 150, 100, 0.0, 0.7, 0.7), candidate(5, 0, 155, 100, 0.0, 0.6, 0.7),
        candidate(9, 0, 159, 100, 0.0, 0.7, 0.7), candidate(9, 0, 159, 100, 1.0, 0.69, 0.7)};
    BoundaryCache cache;
    for (const FrameCandidate& c : fc.shortlist) {
        cache[box_key(c)] =
            boundary_check(std::nullopt, c.left, c.top, c.right, c.bottom, c.angle, true);
    }
    std::vector<std::string> lines;
    const RefineTraceSink sink = [&](std::string_view line) { lines.emplace_back(line); };
    const auto choice =
        choose_refined_candidate(photo.context, cache, spec, fc, std::nullopt, sink);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->left, 9u);
    EXPECT_EQ(choice->angle, 0.0);
    EXPECT_EQ(lines.size(), 4u);

    // The prior score drops a choice that cannot reach it once validated,
    // and one that is not accepted.
    const double estimate = prior_estimate(*choice, 9, 0, 159, 100, spec.ratios);
    EXPECT_TRUE(choose_refined_candidate(photo.context, cache, spec, fc, estimate, {}));
    EXPECT_FALSE(choose_refined_candidate(photo.context, cache, spec, fc,
                                          std::nextafter(estimate, 2.0), {}));
    // With invalid verdicts the finished candidates are not accepted, and those are dropped as
    // soon as a prior score is given, even one of 0.
    for (auto& [key, check] : cache) check.valid = false;
    EXPECT_FALSE(choose_refined_candidate(photo.context, cache, spec, fc, 0.0, {}));

    // No result, or nothing left on the short list: no choice.
    fc.has_result = false;
    EXPECT_FALSE(choose_refined_candidate(photo.context, cache, spec, fc, std::nullopt, {}));
    fc.has_result = true;
    fc.shortlist.clear();
    EXPECT_FALSE(choose_refined_candidate(photo.context, cache, spec, fc, std::nullopt, {}));
}

TEST(GroupedBoundary, ShortListedBoxMissingFromTheCacheIsAnInternalFault) {
    const Photo photo(testing::flat_raster(100, 100, 0.5));
    // The empty cache stands for boxes that evaluate_box_groups never covered. Refining does not
    // fit such a box on the spot but reports the broken order of calls.
    EXPECT_THROW(refine_candidate(photo.context, BoundaryCache{}, format_spec("35mm"),
                                  candidate(0, 0, 60, 40, 0.0, 0.5, 0.5), {}),
                 InternalFault);
}

// The scene's frame, found strongly, and weak boxes that no fit can lift
// above it: with tracing off, once the frame is fitted the weak groups of its
// formats are skipped.
struct GroupScene {
    GroupScene() : photo(testing::scene_raster(testing::Scene{})) {
        strong = candidate(20, 15, 140, 105, 0.0, 0.8, 0.8);
        for (std::uint64_t i = 0; i < 3; ++i) {
            // The shift by i makes three distinct boxes, each with its own cache entry. Scores of
            // 0.1 bound their confidence at 0.65 x 0.1 + 0.35 = 0.415.
            weak.push_back(candidate(30 + i, 25, 120 + i, 90, 0.0, 0.3, 0.1));
        }
    }
    std::array<FormatCandidates, 3> formats() const {
        std::array<FormatCandidates, 3> out;
        for (FormatCandidates& fc : out) {
            fc.has_result = true;
            // The strong box leads every list because the list order decides which box is fitted
            // first, and with it whether a best score exists when the weak ones come up.
            fc.shortlist = {strong};
            fc.shortlist.insert(fc.shortlist.end(), weak.begin(), weak.end());
        }
        return out;
    }
    Photo photo;
    FrameCandidate strong;
    std::vector<FrameCandidate> weak;
};

TEST(GroupedBoundary, EachBoxIsFittedOnceAndFinishedPerFormat) {
    const GroupScene scene;
    const DetectContext& ctx = scene.photo.context;
    const BoundaryCheck fitted =
        fit_and_validate_boundary(scene.strong, scene.photo.raster, true, EdgePolarities{},
                                  std::nullopt, 3.0, ctx.border_median);
    ASSERT_TRUE(fitted.valid);
    ASSERT_TRUE(fitted.supports);
    const double strong_score = candidate_score(finish_candidate(ctx, scene.strong, fitted));
    // This is what allows the weak groups to be skipped; if the frame scored lower, the cache
    // sizes expected below would not follow.
    ASSERT_GT(strong_score, full_support_confidence(scene.weak[0]));

    // Three formats want the frame, each with its own template scores.
    auto formats = scene.formats();
    for (std::size_t f = 0; f < formats.size(); ++f) {
        // The edge scores become 0.5, 0.6 and 0.7, so one shared fit has to yield a different
        // finished candidate for each format.
        formats[f].shortlist[0].edge = 0.5 + 0.1 * static_cast<double>(f);
    }
    BoundaryCache cache;
    evaluate_box_groups(ctx, formats, cache, false, 3.0);
    // The frame's group comes first; the weak groups are skipped.
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at(box_key(scene.strong)), fitted);
    const std::array<FormatSpec, 3> specs{format_spec("35mm"), format_spec("6x7"),
                                          format_spec("6x4.5")};
    const auto choices = choose_refined_candidates(ctx, cache, specs, formats, std::nullopt, {});
    for (std::size_t f = 0; f < formats.size(); ++f) {
        // Skipped boxes are taken off the short lists as well; if they stayed, refining would
        // throw for want of a verdict.
        ASSERT_EQ(formats[f].shortlist.size(), 1u) << f;
        ASSERT_TRUE(choices[f]) << f;
        EXPECT_TRUE(
            same_candidate(*choices[f], finish_candidate(ctx, formats[f].shortlist[0], fitted)))
            << f;
    }

    // A second pass over the same boxes fits nothing new: the cached frame
    // raises the best first, so the weak boxes are skipped again.
    auto again = scene.formats();
    evaluate_box_groups(ctx, again, cache, false, 3.0);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(again[0].shortlist.size(), 1u);
}

TEST(GroupedBoundary, WithTracingEveryBoxIsFittedAndNoShortListIsNarrowed) {
    const GroupScene scene;
    auto formats = scene.formats();
    BoundaryCache cache;
    evaluate_box_groups(scene.photo.context, formats, cache, true, 3.0);
    EXPECT_EQ(cache.size(), 4u);
    for (const FormatCandidates& fc : formats) EXPECT_EQ(fc.shortlist.size(), 4u);

    // The weak boxes fitted first: no format has a best score, nothing is
    // skipped.
    auto weak_first = scene.formats();
    for (FormatCandidates& fc : weak_first) std::swap(fc.shortlist.front(), fc.shortlist.back());
    BoundaryCache fresh;
    evaluate_box_groups(scene.photo.context, weak_first, fresh, false, 3.0);
    // The first weak box and the frame are certain to be fitted; how many of the two other weak
    // boxes are is left open.
    EXPECT_GE(fresh.size(), 2u);
    EXPECT_TRUE(fresh.contains(box_key(scene.weak.back())));
    EXPECT_TRUE(fresh.contains(box_key(scene.strong)));
}

TEST(GroupedBoundary, PrefillBuildsTheChoicesAnglesOnlyForTwoOrMore) {
    const Photo photo(testing::scene_raster(testing::Scene{}));
    const DetectContext& ctx = photo.context;
    FrameCandidate accepted = candidate(20, 15, 140, 105, 1.0, 0.8, 0.8);
    FrameCandidate unaccepted = candidate(20, 15, 140, 105, -2.0, 0.5, 0.8);
    unaccepted.state = kStateNotAccepted;
    // One accepted choice at 1 degree, one not accepted at -2, and one format without a choice.
    // The flag in the calls below decides whether the choice that was not accepted counts.
    const std::vector<std::optional<FrameCandidate>> one = {accepted, unaccepted, std::nullopt};

    EXPECT_EQ(prefill_angles(one, false), (std::vector<double>{1.0}));
    EXPECT_EQ(prefill_angles(one, true), (std::vector<double>{1.0, -2.0}));
    prefill_angle_features(ctx, one, false);
    // Only one angle qualifies here, so nothing is built ahead and the record for 1 degree is
    // still missing.
    EXPECT_EQ(ctx.feature_cache.missing_angles({1.0}).size(), 1u);

    prefill_angle_features(ctx, one, true);
    EXPECT_TRUE(ctx.feature_cache.missing_angles({1.0, -2.0}).empty());
    // The pre-built records are the ones a single build gives.
    const Photo fresh(testing::scene_raster(testing::Scene{}));
    // The new photo has an untouched feature cache, so this record really is built on its own and
    // does not come from the prefill under test.
    const AngleFeatures& expected = *shared_angle_features(fresh.context, -2.0);
    const AngleFeatures& got = *shared_angle_features(ctx, -2.0);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got == expected);
}

std::array<FormatSpec, 3> three_formats() {
    return {format_spec("35mm"), format_spec("6x7"), format_spec("6x4.5")};
}

TEST(GroupedBoundary, ChoicesOfAScanAreTheSameInParallelAndInOrder) {
    testing::Scene s;
    s.seed = 5;
    const Photo sequential(testing::scene_raster(s), false);
    const Photo parallel(testing::scene_raster(s), true);
    const auto specs = three_formats();
    BoundaryCache a_cache;
    BoundaryCache b_cache;
    const FormatChoices a = detect_format_choices(sequential.context, specs, false, a_cache,
                                                  std::nullopt, 1.5, DetectorTrace{});
    const FormatChoices b = detect_format_choices(parallel.context, specs, false, b_cache,
                                                  std::nullopt, 1.5, DetectorTrace{});
    ASSERT_EQ(a.refined.size(), specs.size());
    ASSERT_EQ(b.refined.size(), specs.size());
    std::size_t accepted = 0;
    for (std::size_t f = 0; f < specs.size(); ++f) {
        ASSERT_TRUE(a.refined[f]) << f;
        ASSERT_TRUE(b.refined[f]) << f;
        EXPECT_TRUE(same_candidate(*a.refined[f], *b.refined[f])) << f;
        accepted += a.refined[f]->state == kStateAccepted ? 1 : 0;
        // Every box left on a short list has its verdict.
        for (const FrameCandidate& c : a.formats[f].shortlist) {
            EXPECT_TRUE(a_cache.contains(box_key(c))) << f;
        }
    }
    // With fewer than two accepted choices nothing has to be built ahead, and the check of the
    // feature cache that ends this test would have no ground.
    ASSERT_GE(accepted, 2u);
    std::vector<double> angles;
    for (const auto& c : a.refined) {
        if (c->state == kStateAccepted) angles.push_back(c->angle);
    }
    EXPECT_TRUE(sequential.context.feature_cache.missing_angles(angles).empty());
}

TEST(GroupedBoundary, TracedRunFitsEveryShortListedBoxAndWritesOneLineEach) {
    const Photo photo(testing::scene_raster(testing::Scene{}));
    const auto specs = three_formats();
    std::mutex m;
    std::vector<std::string> lines;
    DetectorTrace trace;
    trace.on = true;
    trace.refine = [&](std::string_view line) {
        // The lock keeps the list of lines intact should the sink be called from worker threads.
        std::lock_guard lock(m);
        lines.emplace_back(line);
    };
    BoundaryCache cache;
    const FormatChoices traced =
        detect_format_choices(photo.context, specs, false, cache, std::nullopt, 1.5, trace);
    std::size_t listed = 0;
    for (std::size_t f = 0; f < specs.size(); ++f) {
        // Sweeping one format afresh gives its short list before any narrowing, so equal sizes
        // show that the traced run removed nothing.
        const std::vector<FrameCandidate> fresh =
            sweep_formats(photo.context, std::span(&specs[f], 1), false, 1.5)[0].shortlist;
        ASSERT_EQ(traced.formats[f].shortlist.size(), fresh.size()) << f;
        listed += fresh.size();
        for (const FrameCandidate& c : fresh) EXPECT_TRUE(cache.contains(box_key(c))) << f;
    }
    // Lines are counted per listed candidate, not per box: a box that two formats list is fitted
    // once but traced twice.
    EXPECT_EQ(lines.size(), listed);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("refine [", 0), 0u) << line;
}

TEST(GroupedBoundary, PriorScoreOutOfReachDropsEveryFormat) {
    const Photo photo(testing::scene_raster(testing::Scene{}));
    const auto specs = three_formats();
    BoundaryCache cache;
    // A prior score of 1.5 is out of reach: a confidence of 1 gives 0.88 + 0.12 = 1, and rescoring
    // the aspect adds 0.103 at most.
    const FormatChoices choices =
        detect_format_choices(photo.context, specs, true, cache, 1.5, 1.5, DetectorTrace{});
    for (std::size_t f = 0; f < specs.size(); ++f) {
        EXPECT_TRUE(choices.formats[f].has_result) << f;
        EXPECT_TRUE(choices.formats[f].shortlist.empty()) << f;
        EXPECT_FALSE(choices.refined[f]) << f;
    }
    // Pruning runs before the fitting, so formats that are already out cost no boundary fit and
    // leave no verdict behind.
    EXPECT_TRUE(cache.empty());
}

}  // namespace
}  // namespace kestrine
