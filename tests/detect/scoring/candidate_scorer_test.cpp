/*
 * Checks that score_candidate_cached gives, to the last bit, what the separate measurements give
 * when they are made afresh. direct_candidate is that reference; search_of supplies whole ranked
 * lists for it, and Fixture supplies single rectangles chosen by hand. The scoring calls of a test
 * share one RectangleMemo, in which supports and costly terms stay once measured. The order of the
 * calls is therefore part of what is tested: a cheap look, a one_more look and a complete look at
 * the same rectangle build on each other. The last test covers arguments that must raise
 * InternalFault.
 */
#include "detect/scoring/candidate_scorer.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/ranking/rank_candidates.hpp"
#include "detect/scoring/box_fixtures.hpp"
#include "detect/scoring/confidence.hpp"
#include "detect/scoring/contrast_score.hpp"
#include "detect/scoring/edge_support.hpp"
#include "detect/scoring/mask_ring.hpp"
#include "detect/scoring/profile_support.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "detect/scoring/rotate_raster.hpp"
#include "detect/scoring/scene_fixtures.hpp"
#include "detect/scoring/texture_score.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::flat_raster;
using testing::Scene;
using testing::scene_raster;

// Comparing patterns through EXPECT_EQ also makes a failure print both as integers, which shows
// differences that rounded decimals hide.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every field, reals to the last bit.
void expect_same_candidate(const FrameCandidate& a, const FrameCandidate& b,
                           const std::string& where) {
    EXPECT_EQ(a.left, b.left) << where;
    EXPECT_EQ(a.top, b.top) << where;
    EXPECT_EQ(a.right, b.right) << where;
    EXPECT_EQ(a.bottom, b.bottom) << where;
    EXPECT_EQ(bits(a.angle), bits(b.angle)) << where;
    EXPECT_EQ(bits(a.confidence), bits(b.confidence)) << where << " " << a.confidence << " "
                                                      << b.confidence;
    EXPECT_EQ(bits(a.edge), bits(b.edge)) << where;
    EXPECT_EQ(bits(a.aspect), bits(b.aspect)) << where;
    EXPECT_EQ(bits(a.center), bits(b.center)) << where;
    EXPECT_EQ(bits(a.area), bits(b.area)) << where;
    EXPECT_EQ(bits(a.texture), bits(b.texture)) << where;
    EXPECT_EQ(bits(a.symmetry), bits(b.symmetry)) << where;
    EXPECT_EQ(bits(a.inside_outside_contrast), bits(b.inside_outside_contrast)) << where;
    EXPECT_EQ(bits(a.edge_support), bits(b.edge_support)) << where;
    EXPECT_EQ(bits(a.edge_continuity), bits(b.edge_continuity)) << where;
    EXPECT_EQ(bits(a.stability), bits(b.stability)) << where;
    EXPECT_EQ(a.state, b.state) << where;
}

// The complete candidate as the direct measurements give it.
struct Direct {
    FrameCandidate candidate;
    // The supports as measured, which the tests compare with those in the memo entry.
    EdgeSupports supports;
    // Lets a test work out the ring penalty from the outside, as the candidate itself holds only
    // the final confidence.
    double confidence_before_ring = 0.0;
    bool ring_penalty = false;
};

// Measures every term anew, without memo or line caches. The confidence is combined only after the
// other scores are filled in, and the ring test comes last because it depends on that confidence.
Direct direct_candidate(const LumaRaster& raster, const GradientProfiles& profiles,
                        const RankedRect& r, const FormatSpec& spec, double angle) {
    Direct d;
    FrameCandidate& c = d.candidate;
    // This assigns the whole candidate, so it has to come before the fields that are set one by
    // one below.
    c = score_rectangle(raster.width, raster.height, profiles, pack_rect(r), spec, angle);
    std::vector<double> scratch(kTextureScratchSize);
    c.texture = texture_score(raster, r.left, r.top, r.right, r.bottom, scratch);
    c.inside_outside_contrast =
        inside_outside_contrast_score(raster, r.left, r.top, r.right, r.bottom);
    c.edge_support = profile_edge_support(profiles, r.left, r.top, r.right, r.bottom);
    c.edge_continuity = profile_edge_continuity(profiles, r.left, r.top, r.right, r.bottom);
    d.supports = edge_step_support(raster, r.left, r.top, r.right, r.bottom, 0.0);
    // The confidence is combined with a copy, so that d.supports keeps the measured values.
    EdgeSupports raised = d.supports;
    c.confidence = combine_confidence(c, raised, std::nullopt);
    d.confidence_before_ring = c.confidence;
    // The ring is looked for only when no edge is weak and the confidence has reached 0.6. With a
    // ring found, 0.70 becomes 0.58; a candidate at 0.59 is not tested and keeps its value.
    if (!any_weak_support(d.supports) && c.confidence >= 0.6 &&
        mask_ring_test(raster, r.left, r.top, r.right, r.bottom, false, 0.0, 0.0).found) {
        c.confidence -= 0.12;
        d.ring_penalty = true;
    }
    return d;
}

// A search raster with its profiles and the ranked rectangles of one format.
struct Search {
    LumaRaster raster;
    GradientProfiles profiles;
    RankedList ranked;
};

// Profiles and ranking come from the turned raster, so the rectangles are in its coordinates and
// must be scored against s.raster, not against the scene before turning.
Search search_of(const Scene& scene, double angle, const FormatSpec& spec) {
    Search s;
    const LumaRaster base = scene_raster(scene);
    // At angle 0 the scene is used as it is, without a pass through rotate_raster.
    s.raster = angle == 0.0 ? base : rotate_raster(base, angle, border_median(base));
    s.profiles = gradient_profiles(s.raster, std::nullopt);
    s.ranked = rank_format_candidates(s.raster.width, s.raster.height, s.profiles, spec, 1000, 0.0);
    return s;
}

// Runs each scene with and without line caches and takes each ranked rectangle through the modes
// in the order of a search, comparing with the direct result.
TEST(ScoreCandidateCached, GivesTheDirectScoresToTheLastBit) {
    struct Case {
        Scene scene;
        double angle;
    };
    Scene masked;
    masked.mask_band = 8;
    masked.seed = 2;
    Scene grainy;
    grainy.grain = 0.2;
    grainy.seed = 3;
    Scene off_centre;
    off_centre.left = 12;
    off_centre.right = 120;
    off_centre.top = 30;
    off_centre.bottom = 110;
    off_centre.seed = 4;
    const Case cases[] = {{Scene{}, 0.0}, {masked, 0.0}, {grainy, 0.0}, {off_centre, 1.3},
                          {masked, -2.0}};
    const FormatSpec spec = format_spec("6x4.5");

    int rejected = 0, capped = 0, penalised = 0, confident = 0;
    for (const Case& k : cases) {
        const Search s = search_of(k.scene, k.angle, spec);
        // Guards against a list so short that the loop below would prove little.
        ASSERT_GT(s.ranked.rects.size(), 20u);
        for (const bool cached : {false, true}) {
            // The caches are built on s.raster itself, which has to outlive them and the context.
            // The memo is new for each run, so the cached run can't profit from terms measured in
            // the uncached one.
            EdgeLineCaches caches = cached ? EdgeLineCaches(s.raster) : EdgeLineCaches();
            RectangleMemo memo;
            ScoringContext ctx(s.raster, caches, memo, s.profiles, k.angle, spec);
            // Modes in the order of a search: a cheap pass over every rank,
            // then one term more, then the rest.
            for (std::size_t m = 0; m < s.ranked.rects.size(); ++m) {
                const RankedRect& r = s.ranked.rects[m];
                const std::string where = "angle " + std::to_string(k.angle) + " cached " +
                                          std::to_string(cached) + " rank " + std::to_string(m);
                const Direct d = direct_candidate(s.raster, s.profiles, r, spec, k.angle);

                // These four calls must stay in this order. Each one_more look adds one of the two
                // costly terms, contrast and texture, so the second completes the candidate and
                // the complete look finds both terms in the memo.
                const ScoredCandidate cheap =
                    score_candidate_cached(ctx, s.ranked.rects, m, ScoringMode::cheap);
                const ScoredCandidate one =
                    score_candidate_cached(ctx, s.ranked.rects, m, ScoringMode::one_more);
                const ScoredCandidate two =
                    score_candidate_cached(ctx, s.ranked.rects, m, ScoringMode::one_more);
                const ScoredCandidate full =
                    score_candidate_cached(ctx, s.ranked.rects, m, ScoringMode::complete);

                // The cheap look must reject exactly those rectangles that have a weak edge by the
                // direct measurement.
                EXPECT_EQ(cheap.candidate.state == kStateNone, any_weak_support(d.supports))
                    << where;
                if (cheap.candidate.state == kStateNone) ++rejected;
                ASSERT_TRUE(full.complete) << where;
                EXPECT_TRUE(two.complete) << where;
                // This relies on the rectangle being new to the memo; one ranked twice would have
                // its terms already and be complete at once.
                EXPECT_FALSE(one.complete) << where;
                expect_same_candidate(full.candidate, d.candidate, where);
                expect_same_candidate(two.candidate, d.candidate, where);

                // Missing terms count 1.0: every earlier confidence bounds
                // the final one from above.
                if (cheap.candidate.state != kStateNone) {
                    EXPECT_GE(cheap.candidate.confidence, one.candidate.confidence) << where;
                }
                // The bound also holds across the ring penalty, which can only lower the
                // confidence of a complete candidate.
                EXPECT_GE(one.candidate.confidence, full.candidate.confidence) << where;

                const RectangleMark* mark = memo.find(pack_rect(r));
                ASSERT_NE(mark, nullptr) << where;
                // The entry index is used only once scored is 1; a rectangle rejected by a cheap
                // look has a mark but no entry.
                ASSERT_EQ(mark->scored, 1) << where;
                const RectangleMemoEntry& e = memo.entries()[mark->entry];
                for (std::size_t i = 0; i < 4; ++i) {
                    EXPECT_EQ(bits(e.supports[i]), bits(d.supports[i])) << where << " edge " << i;
                }
                if (any_weak_support(d.supports)) ++capped;
                if (d.ring_penalty) ++penalised;
                // At 0.6 or more without a penalty, the ring test ran and found nothing, since a
                // weak edge would have capped the confidence at 0.45.
                if (!d.ring_penalty && d.candidate.confidence >= 0.6) ++confident;
            }
        }
    }
    // The scenes reach every branch of the scoring.
    EXPECT_GT(rejected, 0);
    EXPECT_GT(capped, 0);
    EXPECT_GT(penalised, 0);
    EXPECT_GT(confident, 0);
}

// A plain scene whose frame is ranked by hand, with the profiles of the
// scene.
struct Fixture {
    // The profiles are taken once, from the scene. A test that later replaces the raster's content
    // still scores with these.
    explicit Fixture(Scene scene = Scene{})
        : raster(scene_raster(scene)), profiles(gradient_profiles(raster, std::nullopt)) {}

    // Scores r as the only rectangle of its list. The memo is kept between calls, so a repeated
    // call goes on from what earlier ones measured.
    ScoredCandidate score(RankedRect r, ScoringMode mode) {
        rects = {r};
        return score_candidate_cached(ctx, rects, 0, mode);
    }
    // Use this only after score() has given r an entry, because the result of find is dereferenced
    // without a check. A cheap look that rejects r leaves no entry.
    const RectangleMemoEntry& entry_of(RankedRect r) const {
        return memo.entries()[memo.find(pack_rect(r))->entry];
    }

    LumaRaster raster;
    GradientProfiles profiles;
    // Made without a raster: the uncached variant of the first test.
    EdgeLineCaches caches;
    RectangleMemo memo;
    FormatSpec spec = format_spec("6x4.5");
    // Declared after the members it is built from, as members are initialized in declaration
    // order. It refers to this object's raster and memo, so a copied Fixture would score against
    // the original's.
    ScoringContext ctx{raster, caches, memo, profiles, 0.0, spec};
    std::vector<RankedRect> rects;
};

// 120 by 90 pixels, a ratio of 4 to 3.
constexpr RankedRect kFrame{20, 15, 140, 105};

TEST(ScoreCandidateCached, EdgeNextToTheBorderIsRejectedCheaplyAndScoredWithoutSupport) {
    Fixture f;
    const RankedRect r{1, 15, 140, 105};
    EXPECT_EQ(f.score(r, ScoringMode::cheap).candidate.state, kStateNone);
    // The rejection is remembered as a mark alone, without an entry.
    EXPECT_EQ(f.memo.find(pack_rect(r))->scored, 0);

    const ScoredCandidate s = f.score(r, ScoringMode::one_more);
    // The costlier mode doesn't reject the rectangle; the weak edge shows in the cap of 0.45
    // instead.
    EXPECT_EQ(s.candidate.state, kStateAccepted);
    EXPECT_FALSE(s.complete);
    EXPECT_LE(s.candidate.confidence, 0.45);
    EXPECT_EQ(f.memo.find(pack_rect(r))->scored, 1);
    // Index 0 is the left edge, here one pixel from the border. The support at index 1 shows that
    // another edge does have a step, so one weak edge is enough for the rejection.
    EXPECT_EQ(f.entry_of(r).supports[0], 0.0);
    EXPECT_GT(f.entry_of(r).supports[1], 0.15);
}

TEST(ScoreCandidateCached, CheapLookAtARejectedRectangleReadsNothing) {
    // Flat: no edge has a step, so the frame is rejected.
    Fixture f;
    // A copy, because the next line overwrites the raster that the context reads.
    const LumaRaster scene = f.raster;
    f.raster = flat_raster(scene.width, scene.height, 0.5);
    ASSERT_EQ(f.score(kFrame, ScoringMode::cheap).candidate.state, kStateNone);

    // The frame appears, but the memo still answers the cheap look.
    f.raster = scene;
    // A fresh measurement would accept the frame now, so the rejection can only come from the
    // memo.
    EXPECT_EQ(f.score(kFrame, ScoringMode::cheap).candidate.state, kStateNone);
    // A costlier mode measures after all, and from then on the frame has an
    // entry that the cheap mode reads.
    const ScoredCandidate scored = f.score(kFrame, ScoringMode::one_more);
    EXPECT_EQ(scored.candidate.state, kStateAccepted);
    // Above the cap for weak edges, so the supports were measured on the new content and not taken
    // from the rejection.
    EXPECT_GT(scored.candidate.confidence, 0.45);
    const ScoredCandidate cheap = f.score(kFrame, ScoringMode::cheap);
    EXPECT_EQ(cheap.candidate.state, kStateAccepted);
    EXPECT_EQ(f.memo.entries().size(), 1u);
}

TEST(ScoreCandidateCached, EachOneMoreLookAddsOneCostlyTerm) {
    Fixture f;
    const Direct d = direct_candidate(f.raster, f.profiles, kFrame, f.spec, 0.0);

    const ScoredCandidate cheap = f.score(kFrame, ScoringMode::cheap);
    EXPECT_FALSE(cheap.complete);
    // The cheap look of an accepted rectangle creates the entry but leaves both costly terms open.
    EXPECT_FALSE(f.entry_of(kFrame).contrast_known);

    const ScoredCandidate first = f.score(kFrame, ScoringMode::one_more);
    EXPECT_FALSE(first.complete);
    // Contrast is measured first; texture still counts as 1.0, the value for a missing term.
    EXPECT_EQ(first.candidate.texture, 1.0);
    EXPECT_EQ(first.candidate.inside_outside_contrast, d.candidate.inside_outside_contrast);
    EXPECT_FALSE(f.entry_of(kFrame).texture_known);

    const ScoredCandidate second = f.score(kFrame, ScoringMode::one_more);
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.candidate.texture, d.candidate.texture);
    EXPECT_EQ(second.candidate.confidence, d.candidate.confidence);
}

TEST(ScoreCandidateCached, CompleteModeMeasuresBothTermsAtOnce) {
    Fixture f;
    const Direct d = direct_candidate(f.raster, f.profiles, kFrame, f.spec, 0.0);
    // The first call on a new memo, so both terms have to come from this one call.
    const ScoredCandidate s = f.score(kFrame, ScoringMode::complete);
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.candidate.texture, d.candidate.texture);
    EXPECT_EQ(s.candidate.inside_outside_contrast, d.candidate.inside_outside_contrast);
    EXPECT_EQ(s.candidate.confidence, d.candidate.confidence);
}

TEST(ScoreCandidateCached, MaskRingCostsAConfidentCompleteCandidate) {
    struct Case {
        std::uint64_t mask_band;
        std::uint8_t ring;
        double penalty;
    };
    const Case cases[] = {{0, kRingAbsent, 0.0}, {8, kRingFound, 0.12}};
    for (const Case& k : cases) {
        Scene scene;
        scene.mask_band = k.mask_band;
        Fixture f(scene);
        const double before_ring =
            direct_candidate(f.raster, f.profiles, kFrame, f.spec, 0.0).confidence_before_ring;
        // Below 0.6 the ring would not be tested, and the expectations that follow would not
        // apply.
        ASSERT_GE(before_ring, 0.6) << k.mask_band;

        // Incomplete candidates are never tested for a ring.
        f.score(kFrame, ScoringMode::one_more);
        EXPECT_EQ(f.entry_of(kFrame).ring, kRingUntested) << k.mask_band;
        // The second one_more look completes the candidate, and that is what sets off the ring
        // test.
        const ScoredCandidate s = f.score(kFrame, ScoringMode::one_more);
        EXPECT_EQ(f.entry_of(kFrame).ring, k.ring) << k.mask_band;
        EXPECT_EQ(s.candidate.confidence, k.penalty == 0.0 ? before_ring : before_ring - k.penalty)
            << k.mask_band;
    }
}

TEST(ScoreCandidateCached, WeakEdgeCapsTheConfidenceWithoutARingTest) {
    // The mask band would be found, but the box's bottom edge lies in the
    // middle of the picture and shows no step.
    Scene scene;
    scene.mask_band = 8;
    scene.grain = 0.0;
    Fixture f(scene);
    // The frame with its bottom moved up from 105 to 60, so the other three edges still lie on
    // real steps.
    const RankedRect r{20, 15, 140, 60};
    const ScoredCandidate s = f.score(r, ScoringMode::complete);
    // Makes sure the box has the weak edge on which the rest of the test depends.
    ASSERT_TRUE(any_weak_support(f.entry_of(r).supports));
    EXPECT_TRUE(s.complete);
    EXPECT_LE(s.candidate.confidence, 0.45);
    // The candidate is complete, so only the weak edge can have kept the ring test from running.
    EXPECT_EQ(f.entry_of(r).ring, kRingUntested);
}

TEST(ScoreCandidateCached, MemoServesEveryFormatOfTheAngle) {
    Fixture f;
    f.score(kFrame, ScoringMode::complete);

    // Another format at the same angle shares the memo: its first, cheap
    // look already has every term; only the format's own scores differ.
    const FormatSpec square = format_spec("6x6");
    // Shares raster, caches and memo with f.ctx and differs only in the format.
    ScoringContext other(f.raster, f.caches, f.memo, f.profiles, 0.0, square);
    const std::vector<RankedRect> rects{kFrame};
    const ScoredCandidate s = score_candidate_cached(other, rects, 0, ScoringMode::cheap);
    EXPECT_TRUE(s.complete);
    // The reference is computed for the square format, so a format score carried over from the
    // first context would show up here.
    expect_same_candidate(s.candidate,
                          direct_candidate(f.raster, f.profiles, kFrame, square, 0.0).candidate,
                          "6x6");
    // Entries belong to rectangles, not to formats, so the second format adds none.
    EXPECT_EQ(f.memo.entries().size(), 1u);
}

TEST(ScoreCandidateCached, BrokenCallersAreInternalFaults) {
    Fixture f;
    const std::vector<RankedRect> inside{kFrame};
    // Index 1 is one past the end of a list with one rectangle.
    EXPECT_THROW(score_candidate_cached(f.ctx, inside, 1, ScoringMode::cheap), InternalFault);
    // Each box breaks one bound: the right edge at 160, the bottom edge at 120, and a left edge of
    // 200 that lies beyond the right edge of 140.
    const std::vector<RankedRect> outside[] = {
        {{20, 15, 160, 105}},
        {{20, 15, 140, 120}},
        {{200, 15, 140, 105}},
    };
    for (const auto& rects : outside) {
        // Both modes are tried, so the check can't depend on how much a mode measures.
        EXPECT_THROW(score_candidate_cached(f.ctx, rects, 0, ScoringMode::cheap), InternalFault);
        EXPECT_THROW(score_candidate_cached(f.ctx, rects, 0, ScoringMode::complete),
                     InternalFault);
    }

    GradientProfiles short_profiles = f.profiles;
    // Leaves the row profile one value too short for the raster.
    short_profiles.row_profile.pop_back();
    EXPECT_THROW(ScoringContext(f.raster, f.caches, f.memo, short_profiles, 0.0, f.spec),
                 InternalFault);
    const LumaRaster copy = f.raster;
    // Equal content is not enough: caches built on a raster can be used only with that same
    // object, and a copy counts as another.
    EdgeLineCaches of_copy(copy);
    EXPECT_THROW(ScoringContext(f.raster, of_copy, f.memo, f.profiles, 0.0, f.spec),
                 InternalFault);
}

}  // namespace
}  // namespace kestrine
