/*
 * Exercises the angle sweep that a multi-format frame detector runs over a scan: choosing the
 * coarse and fine angles, recording results per angle, sharing fine angles between formats,
 * shortlisting candidates and rescoring by aspect. The first tests use hand-built candidates and
 * exact numbers, so a changed rounding, tie or ordering rule shows up by itself. The later ones
 * run sweep_formats on generated scenes and rebuild its outcome from the same small functions.
 * Order matters throughout: coarse angles are recorded before fine ones, the best coarse angle
 * becomes the centre of the fine pass, and the pooled candidates are shortlisted afterwards.
 */
#include "detect/detection/angle_sweep.hpp"
#include "detect/detection/aspect_rescore.hpp"
#include "detect/detection/candidate_score.hpp"
#include "detect/detection/format_shortlist.hpp"
#include "detect/detection/format_sweep.hpp"
#include "detect/detection/multi_format_detector.hpp"
#include "detect/io/raster_stats.hpp"
#include "detect/scoring/angle_search.hpp"
#include "detect/scoring/candidate_equality.hpp"
#include "detect/scoring/candidate_keep.hpp"
#include "detect/scoring/scene_fixtures.hpp"
#include "numeric.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::same_bits;
using testing::same_candidate;

FrameCandidate box(std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b, double angle,
                   double confidence) {
    return test_support::frame_box(l, t, r, b, angle, confidence);
}

// Makes the chosen candidate the sole kept one as well. The considered count is independent of
// that list, so tests pass distinct numbers and read them back to tell which result was stored.
FormatResult result_choosing(const FrameCandidate& c, std::uint64_t considered) {
    FormatResult r;
    r.chosen = c;
    r.candidates = {c};
    r.candidate_count = considered;
    return r;
}

// Returns the angles in the order they were recorded, not sorted, so comparing two of these lists
// also checks recording order.
std::vector<double> angles_of(const FormatSweep& sweep) {
    std::vector<double> out;
    for (const auto& [a, c] : sweep.chosen_by_angle) out.push_back(a);
    return out;
}

// The limit is appended as a last pair when it lies past the last whole degree, so 2.5 ends in
// -2.5, 2.5, while 3.0 adds nothing beyond its whole degrees. A negative limit acts by its size,
// NaN acts as zero, and 20 is cut to 12. At 0.1 no side angles are tried, and at 0.2 they are, but
// without a fine pass.
TEST(MultiFormatSweep, CoarseAnglesCoverWholeDegreesAndTheLimit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double max_angle;
        std::vector<double> angles;
        bool fine;
    };
    const Case cases[] = {
        {0.0, {0.0}, false},
        {-0.0, {0.0}, false},
        {nan, {0.0}, false},
        {0.1, {0.0}, false},
        {0.2, {0.0, -0.2, 0.2}, false},
        {0.6, {0.0, -0.6, 0.6}, true},
        {2.5, {0.0, -1.0, 1.0, -2.0, 2.0, -2.5, 2.5}, true},
        {3.0, {0.0, -1.0, 1.0, -2.0, 2.0, -3.0, 3.0}, true},
        {-3.0, {0.0, -1.0, 1.0, -2.0, 2.0, -3.0, 3.0}, true},
        {20.0,
         {0.0,  -1.0, 1.0,  -2.0, 2.0,  -3.0, 3.0,   -4.0, 4.0,   -5.0, 5.0,   -6.0, 6.0,
          -7.0, 7.0,  -8.0, 8.0,  -9.0, 9.0,  -10.0, 10.0, -11.0, 11.0, -12.0, 12.0},
         true},
    };
    for (const Case& c : cases) {
        const double limit = sweep_limit(c.max_angle);
        const std::vector<double> got = coarse_angles(limit);
        // A fatal check, because the loop below indexes both lists by the same position.
        ASSERT_EQ(got.size(), c.angles.size()) << c.max_angle;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Ordinary equality treats -0.0 and 0.0 as the same value; the bit comparison also
            // requires the -0.0 limit to yield a positive zero.
            EXPECT_TRUE(same_bits(got[i], c.angles[i])) << c.max_angle << " at " << i;
        }
        EXPECT_EQ(fine_sweep_runs(limit), c.fine) << c.max_angle;
    }
}

// The window reaches one degree either side of the centre, clipped to the limit, and the step
// count is the window width over 0.25, rounded. For centre 2.0 and limit 2.4 the window is 1.0 to
// 2.4, so 1.4 / 0.25 = 5.6 becomes 6 steps and 7 angles, ending at 2.5.
TEST(MultiFormatSweep, FineAnglesStepAQuarterDegreeAroundTheBestAngle) {
    struct Case {
        double centre;
        double limit;
        double first;
        std::size_t count;
    };
    const Case cases[] = {
        {0.0, 12.0, -1.0, 9},  // -1, -0.75, ..., 1
        {2.0, 2.4, 1.0, 7},    // 1.0 .. 2.5: the last overshoots the limit
        {-2.0, 2.0, -2.0, 5},  // clipped at -limit
        {0.3, 0.6, -0.6, 6},   // -0.6 .. 0.65; steps = round(4.8) = 5
    };
    for (const Case& c : cases) {
        const std::vector<double> got = fine_angles(c.centre, c.limit);
        ASSERT_EQ(got.size(), c.count) << c.centre << " within " << c.limit;
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Each angle must equal the start plus a multiple of the step. Adding 0.25 repeatedly
            // could round differently from an inexact start such as -0.6 and fail the bit
            // comparison.
            EXPECT_TRUE(same_bits(got[k], c.first + 0.25 * static_cast<double>(k)))
                << c.centre << " at " << k;
        }
    }
}

// Angles are keyed after rounding to four decimals, and the first result for a key wins. The
// return value says whether anything was recorded.
TEST(MultiFormatSweep, RecordsEachRoundedAngleOnceAndOnlyChosenResults) {
    FormatSweep sweep;
    const FrameCandidate c = box(10, 10, 110, 80, 3.0, 0.7);
    EXPECT_TRUE(record_angle_result(sweep, 3.0, result_choosing(c, 40)));
    // 3.00001 rounds to 3.0: the angle the limit adds is already held.
    EXPECT_FALSE(record_angle_result(sweep, 3.00001, result_choosing(c, 50)));
    EXPECT_TRUE(record_angle_result(sweep, 3.0001, result_choosing(c, 60)));
    // A default result has no chosen candidate, so it is refused even though its count is set and
    // its angle is new.
    FormatResult none;
    none.candidate_count = 70;
    EXPECT_FALSE(record_angle_result(sweep, -1.0, none));

    // The three lists grow together, so one index refers to the same angle in each. The counts 40
    // and 60 show that the refused 50 and 70 left no trace.
    ASSERT_EQ(sweep.chosen_by_angle.size(), 2u);
    ASSERT_EQ(sweep.kept_by_angle.size(), 2u);
    ASSERT_EQ(sweep.considered_by_angle.size(), 2u);
    EXPECT_EQ(sweep.considered_by_angle[0].second, 40u);
    EXPECT_EQ(sweep.considered_by_angle[1].second, 60u);
    EXPECT_TRUE(same_bits(sweep.chosen_by_angle[1].first, 3.0001));
    EXPECT_DOUBLE_EQ(rounded_angle(-2.00005), -2.0001);  // halves away from zero
}

TEST(MultiFormatSweep, BestChosenAngleIsTheLaterOneOnEqualScores) {
    FormatSweep sweep;
    // Equal scores at -1 and 1, a lower one before and after them.
    record_angle_result(sweep, 0.0, result_choosing(box(1, 1, 50, 40, 0.0, 0.6), 1));
    record_angle_result(sweep, -1.0, result_choosing(box(2, 2, 50, 40, -1.0, 0.7), 1));
    record_angle_result(sweep, 1.0, result_choosing(box(3, 3, 50, 40, 1.0, 0.7), 1));
    record_angle_result(sweep, 2.0, result_choosing(box(4, 4, 50, 40, 2.0, 0.69), 1));
    // Guards the premise of the test: without exactly equal scores the tie rule would not be
    // reached. The winner is then recognised by its left edge of 3, the box recorded at angle 1.
    ASSERT_TRUE(same_bits(candidate_score(sweep.chosen_by_angle[1].second),
                          candidate_score(sweep.chosen_by_angle[2].second)));
    const FrameCandidate* best = best_chosen(sweep);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->left, 3u);
    EXPECT_EQ(best_chosen(FormatSweep{}), nullptr);
}

TEST(MultiFormatSweep, FormatsShareFineItemsOnlyAtBitIdenticalAngles) {
    std::vector<FormatSweep> sweeps(3);
    record_angle_result(sweeps[0], 0.0, result_choosing(box(1, 1, 50, 40, 0.0, 0.7), 1));
    // The next double above 0.5 differs in its last bit, so it needs its own search item, yet it
    // rounds to the same recorded angle as 0.5.
    const double next = std::nextafter(0.5, 1.0);
    const std::vector<std::vector<double>> fine = {
        {-0.25, 0.0, 0.25, 0.5},  // 0.0 is already held by format 0
        {0.25, 0.5},
        {next, 0.25},
    };
    // An angle a format already holds is dropped for that format before items are built, which is
    // why 0.0 yields no item. These inputs give the same item order whether read as first seen or
    // as ascending.
    const std::vector<FineAngleItem> items = fine_angle_items(sweeps, fine);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(same_bits(items[0].angle, -0.25));
    EXPECT_EQ(items[0].formats, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(same_bits(items[1].angle, 0.25));
    EXPECT_EQ(items[1].formats, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(same_bits(items[2].angle, 0.5));
    EXPECT_EQ(items[2].formats, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(same_bits(items[3].angle, next));
    EXPECT_EQ(items[3].formats, (std::vector<std::size_t>{2}));

    // Each format takes its own result of a shared item.
    std::vector<std::vector<FormatResult>> results;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<FormatResult> per_item;
        for (std::size_t f : items[i].formats) {
            // The id encodes item and format, so 302 means item 3 searched for format 2. It serves
            // as both left edge and considered count, making a result delivered to the wrong
            // format visible.
            const auto id = static_cast<std::uint64_t>(100 * i + f);
            per_item.push_back(result_choosing(box(id, 1, id + 50, 40, items[i].angle, 0.5), id));
        }
        results.push_back(std::move(per_item));
    }
    // The inner index is a position in the item's format list, not a format number; item 2 lists
    // formats 0 and 1, so the two coincide here. Clearing the state alone suppresses the record,
    // although box and count stay filled in.
    results[2][1].chosen.state = kStateNone;  // format 1 found nothing at 0.5
    merge_fine_results(sweeps, fine, items, results);

    // Merging follows each format's own fine list, not the item order: format 2 asked for the
    // value just above 0.5 first, so 0.5 precedes 0.25. Format 0 keeps its earlier 0.0 in front.
    EXPECT_EQ(angles_of(sweeps[0]), (std::vector<double>{0.0, -0.25, 0.25, 0.5}));
    EXPECT_EQ(angles_of(sweeps[1]), (std::vector<double>{0.25}));
    EXPECT_EQ(angles_of(sweeps[2]), (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(sweeps[0].considered_by_angle[2].second, 100u);
    EXPECT_EQ(sweeps[1].considered_by_angle[0].second, 101u);
    EXPECT_EQ(sweeps[2].considered_by_angle[0].second, 302u);
    EXPECT_EQ(sweeps[2].considered_by_angle[1].second, 102u);
}

// A candidate is a duplicate when both its angle is within a quarter degree and its overlap is
// strictly above 0.97. A 97 x 100 box inside a 100 x 100 one gives 9700 / 10000, exactly the
// threshold, so both stay. Empty boxes have no area to overlap and are never merged with each
// other here.
TEST(MultiFormatSweep, ShortListKeepsDistinctBoxesBestFirst) {
    struct Case {
        const char* what;
        FrameCandidate second;
        bool duplicate;
    };
    const FrameCandidate first = box(0, 0, 100, 100, 0.0, 0.9);
    const Case cases[] = {
        {"same box a quarter degree apart", box(0, 0, 100, 100, 0.25, 0.8), true},
        {"same box half a degree apart", box(0, 0, 100, 100, 0.5, 0.8), false},
        {"overlap of exactly 0.97", box(0, 0, 97, 100, 0.0, 0.8), false},
        {"overlap above 0.97", box(0, 0, 98, 100, 0.0, 0.8), true},
        {"two empty boxes", box(5, 5, 5, 5, 0.0, 0.8), false},
    };
    for (const Case& c : cases) {
        // The empty case needs an empty partner too; against the large box it would not test a
        // pair whose combined area is zero.
        const FrameCandidate a =
            std::string(c.what) == "two empty boxes" ? box(5, 5, 5, 5, 0.0, 0.9) : first;
        // The weaker candidate goes in first, so finding the better one at the front proves that
        // the list is ordered by score.
        const auto listed = build_shortlist({c.second, a}, kShortlistSize);
        ASSERT_FALSE(listed.empty()) << c.what;
        EXPECT_TRUE(same_candidate(listed[0], a)) << c.what << ": the better one first";
        EXPECT_EQ(listed.size(), c.duplicate ? 1u : 2u) << c.what;
    }
}

// Both copies lie within 0.2 degrees of the first of their group and are dropped as its
// duplicates, leaving 30 + 10 = 40 distinct boxes. The entry at pool index 3 * i survives because
// equal scores keep pool order.
TEST(MultiFormatSweep, ShortListStopsAtItsSizeAndKeepsPoolOrderOnTies) {
    // 30 separate boxes, best first, each followed by two copies that only
    // differ in angle: 90 candidates, plus ten of equal score at the end.
    std::vector<FrameCandidate> pool;
    for (std::uint64_t i = 0; i < 30; ++i) {
        const double conf = 0.9 - 0.01 * static_cast<double>(i);
        pool.push_back(box(200 * i, 0, 200 * i + 100, 80, 0.0, conf));
        pool.push_back(box(200 * i, 0, 200 * i + 100, 80, 0.2, conf));
        pool.push_back(box(200 * i, 0, 200 * i + 100, 80, -0.2, conf));
    }
    for (std::uint64_t i = 0; i < 10; ++i)
        pool.push_back(box(7000 + 200 * i, 0, 7100 + 200 * i, 80, 0.0, 0.1));
    ASSERT_EQ(pool.size(), 100u);
    const auto quick = build_shortlist(pool, kShortlistSize);
    ASSERT_EQ(quick.size(), 24u);
    for (std::size_t i = 0; i < quick.size(); ++i)
        EXPECT_TRUE(same_candidate(quick[i], pool[3 * i]));
    // The larger size has room for all 40 distinct boxes, so the ten tied ones follow at positions
    // 30 to 39 in the order they were added.
    const auto broad = build_shortlist(pool, kBroadShortlistSize);
    ASSERT_EQ(broad.size(), 40u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(broad[30 + i].left, 7000 + 200 * i);
}

// The old aspect is replaced by the one measured from the box, and the confidence moves by the
// difference times 0.10296. The first case gives 0.7 + 0.020592 = 0.720592. The second would reach
// 1.09296 and is capped at exactly 1.0.
TEST(MultiFormatSweep, AspectRescoreMovesTheConfidenceByTheAspectChange) {
    const std::array<double, 2> ratios{1.5, 2.0 / 3.0};
    // A 150 x 100 box fits 3:2 exactly: an aspect of 0.8 gains 0.2 x 0.10296.
    EXPECT_DOUBLE_EQ(aspect_rescore(0.7, 0, 0, 150, 100, 0.8, ratios), 0.7 + 0.2 * 0.10296);
    EXPECT_EQ(aspect_rescore(0.99, 0, 0, 150, 100, 0.0, ratios), 1.0);
    // A square box is no 3:2 frame: its aspect falls to 0.
    EXPECT_DOUBLE_EQ(aspect_rescore(0.5, 0, 0, 100, 100, 1.0, ratios), 0.5 - 0.10296);
}

// Bundles a raster with the detection context built from it. The context reads the member, not the
// constructor argument, which has already been moved from.
struct Photo {
    Photo(LumaRaster r, bool parallel)
        : raster(std::move(r)),
          context(std::nullopt, {}, raster, border_median(raster), parallel) {}
    // Must stay declared before the context: members are initialised in declaration order, and the
    // context's initialiser reads this raster and its border median.
    LumaRaster raster;
    DetectContext context;
};

std::array<FormatSpec, 3> three_formats() {
    return {format_spec("35mm"), format_spec("6x7"), format_spec("6x4.5")};
}

// The fatal size check returns from this helper alone, so the calling test carries on with its
// remaining comparisons.
void expect_same_candidates(const std::vector<FrameCandidate>& a,
                            const std::vector<FrameCandidate>& b, const std::string& where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(same_candidate(a[i], b[i])) << where << " at " << i;
    }
}

// Both photos come from the same seeded scene and differ in the parallel flag alone, so a
// difference would mean that scheduling affects angles, order, counts or candidates.
TEST(MultiFormatSweep, SweepOfAScanIsTheSameInParallelAndInOrder) {
    testing::Scene scene;
    scene.seed = 11;
    const Photo sequential(testing::scene_raster(scene), false);
    const Photo parallel(testing::scene_raster(scene), true);
    const auto specs = three_formats();
    const auto a = sweep_formats(sequential.context, specs, false, 1.5);
    const auto b = sweep_formats(parallel.context, specs, false, 1.5);
    ASSERT_EQ(a.size(), specs.size());
    ASSERT_EQ(b.size(), specs.size());
    for (std::size_t f = 0; f < specs.size(); ++f) {
        const std::string where = "format " + std::to_string(f);
        ASSERT_TRUE(a[f].has_result) << where;
        EXPECT_EQ(b[f].has_result, a[f].has_result) << where;
        EXPECT_EQ(angles_of(a[f].sweep), angles_of(b[f].sweep)) << where;
        for (std::size_t i = 0; i < a[f].sweep.chosen_by_angle.size(); ++i) {
            EXPECT_TRUE(same_candidate(a[f].sweep.chosen_by_angle[i].second,
                                       b[f].sweep.chosen_by_angle[i].second))
                << where << " angle " << i;
            EXPECT_EQ(a[f].sweep.considered_by_angle[i], b[f].sweep.considered_by_angle[i]);
        }
        expect_same_candidates(a[f].pool, b[f].pool, where + " pool");
        expect_same_candidates(a[f].shortlist, b[f].shortlist, where + " shortlist");
    }
}

TEST(MultiFormatSweep, SweepOfAScanRecordsCoarseThenFineAnglesAndShortListsThePool) {
    const Photo photo(testing::scene_raster(testing::Scene{}), false);
    const auto specs = three_formats();
    const auto swept = sweep_formats(photo.context, specs, false, 1.5);
    for (std::size_t f = 0; f < specs.size(); ++f) {
        const std::string where = "format " + std::to_string(f);
        const FormatCandidates& fc = swept[f];
        ASSERT_TRUE(fc.has_result) << where;
        const std::vector<double> angles = angles_of(fc.sweep);
        // The coarse sweep comes first, the fine angles after it, each
        // rounded angle once.
        ASSERT_GE(angles.size(), 5u) << where;
        EXPECT_EQ(std::vector<double>(angles.begin(), angles.begin() + 5),
                  (std::vector<double>{0.0, -1.0, 1.0, -1.5, 1.5}))
            << where;
        // Rebuilds the sweep as it stood after the five coarse angles, since a fine angle may have
        // scored better than the centre it was derived from. The angle is copied out before the
        // temporary sweep is destroyed.
        const double centre = [&] {
            FormatSweep coarse;
            for (std::size_t i = 0; i < 5; ++i) {
                coarse.chosen_by_angle.push_back(fc.sweep.chosen_by_angle[i]);
            }
            return best_chosen(coarse)->angle;
        }();
        std::vector<double> expected(angles.begin(), angles.begin() + 5);
        // Repeats the fine pass by hand. With a centre of 1.0 the fine angles run from 0.0 to 1.5;
        // 0.0, 1.0 and 1.5 are already held, so 0.25, 0.5, 0.75 and 1.25 are appended.
        for (double x : fine_angles(centre, 1.5)) {
            bool held = false;
            for (double e : expected) held = held || same_rounded_angle(e, rounded_angle(x));
            if (!held) expected.push_back(rounded_angle(x));
        }
        EXPECT_EQ(angles, expected) << where;

        // Each angle's record is what the per-angle search gives there.
        for (std::size_t i = 0; i < angles.size(); ++i) {
            // Searches one format alone at the recorded angle, which also checks that sweeping
            // three formats together does not alter any one format's result.
            const FormatResult direct =
                evaluate_formats_at_angle(photo.context, std::span<const FormatSpec>(&specs[f], 1),
                                          false, angles[i])
                    .front();
            EXPECT_TRUE(same_candidate(fc.sweep.chosen_by_angle[i].second, direct.chosen))
                << where << " angle " << angles[i];
            EXPECT_EQ(fc.sweep.considered_by_angle[i].second, direct.candidate_count);
        }

        // The pool holds the kept candidates of all recorded angles with duplicates still in it;
        // those are removed when the shortlist is built.
        std::size_t pooled = 0;
        for (const auto& [a, kept] : fc.sweep.kept_by_angle) pooled += kept.size();
        EXPECT_EQ(fc.pool.size(), pooled) << where;
        ASSERT_FALSE(fc.shortlist.empty()) << where;
        EXPECT_LE(fc.shortlist.size(), kShortlistSize) << where;
        // The front entry may be a different candidate from the best chosen one, for instance on a
        // tie, where the sweep prefers the later angle and the shortlist the earlier pool entry.
        // It must not score lower.
        EXPECT_TRUE(same_candidate(fc.shortlist.front(), *best_chosen(fc.sweep)) ||
                    !total_less(candidate_score(fc.shortlist.front()),
                                candidate_score(*best_chosen(fc.sweep))))
            << where;
        // Neighbours may tie, so the check is that no entry scores below its successor.
        for (std::size_t i = 1; i < fc.shortlist.size(); ++i) {
            EXPECT_FALSE(
                total_less(candidate_score(fc.shortlist[i - 1]), candidate_score(fc.shortlist[i])))
                << where << " at " << i;
        }
    }
}

// With no formats the sweep returns an empty list, even though the photo and the angle limit are
// usable.
TEST(MultiFormatSweep, EmptyFormatListGivesNoRecords) {
    const Photo photo(testing::scene_raster(testing::Scene{}), false);
    EXPECT_TRUE(sweep_formats(photo.context, {}, false, 3.0).empty());
}

}  // namespace
}  // namespace kestrine
