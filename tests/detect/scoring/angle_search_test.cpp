/*
 * Checks evaluate_formats_at_angle in two ways: its results against a plain exhaustive scoring of
 * the same ranked list, and the state it leaves in the context's result memo for later calls. A
 * Photo owns one raster and one context, so searches on the same Photo build on each other through
 * the memo, while a new Photo starts from nothing. Tests of the memo take an entry out, check it,
 * often overwrite a candidate count with a telltale number, and put it back before searching
 * again. In the results an evaluated_angle_count of 1 means that the whole ranked list was
 * covered, and 0 that a quick search was cut after its first 100 ranks.
 */
#include "detect/scoring/angle_search.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/ranking/rank_candidates.hpp"
#include "detect/scoring/angle_memo_entry.hpp"
#include "detect/scoring/box_fixtures.hpp"
#include "detect/scoring/candidate_equality.hpp"
#include "detect/scoring/candidate_keep.hpp"
#include "detect/scoring/candidate_scorer.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "detect/scoring/rotate_raster.hpp"
#include "detect/scoring/scene_fixtures.hpp"
#include "numeric.hpp"
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::expect_same_result;
using testing::same_bits;
using testing::same_candidate;
using testing::Scene;
using testing::scene_raster;

// Results come back in the order of the specs, so tests pair results[f] with specs[f].
std::array<FormatSpec, 5> default_five() {
    return {format_spec("35mm"), format_spec("6x6"), format_spec("6x4.5"), format_spec("6x7"),
            format_spec("6x8")};
}

// A photo's raster with its detection context.
struct Photo {
    // The context is built from the member raster, not from the parameter r, which has been moved
    // from by then.
    explicit Photo(LumaRaster r, std::optional<PerforationPrior> prior = std::nullopt,
                   bool parallel = false)
        : raster(std::move(r)),
          context(std::move(prior), {}, raster, border_median(raster), parallel) {}

    std::vector<FormatResult> search(std::span<const FormatSpec> specs, bool broad,
                                     double angle) const {
        return evaluate_formats_at_angle(context, specs, broad, angle);
    }
    // Wraps the one spec in a span of length 1 without copying it; front() is valid because a
    // search returns one result per spec, and the result is copied out before the temporary vector
    // is destroyed.
    FormatResult search(const FormatSpec& spec, bool broad, double angle) const {
        return evaluate_formats_at_angle(context, std::span<const FormatSpec>(&spec, 1), broad,
                                         angle)
            .front();
    }
    // A test that searches the same photo again after looking at an entry hands it back with put
    // first, so that the next request finds it.
    std::shared_ptr<AngleMemoEntry> take(double angle) const {
        return context.result_memo.take(AngleResultMemo::key(angle));
    }
    // The key is derived from the angle in the same way as in take, so angles that are searched as
    // zero reach the same entry.
    void put(double angle, std::shared_ptr<AngleMemoEntry> entry) const {
        context.result_memo.put(AngleResultMemo::key(angle), std::move(entry));
    }

    // Has to stay declared before context: members are initialised in declaration order, and
    // context's initialiser reads raster and its border median.
    LumaRaster raster;
    DetectContext context;
};

// The plain scene: its frame is found strongly at angle 0 among the first
// ranks of most formats, so their quick searches are cut.
LumaRaster plain_scene() { return scene_raster(Scene{}); }

// A dark mask band inside the frame's left edge: boxes that end at the mask
// compete with the frame.
LumaRaster masked_scene() {
    // Tests draw this scene once per Photo and then compare the photos, which works only if each
    // call gives the same pixels; hence the fixed seed.
    Scene s;
    s.mask_band = 6;
    s.seed = 7;
    return scene_raster(s);
}

// A ranked list computed apart from the search: every rectangle scored
// completely, on a fresh memo without line caches.
struct Reference {
    RankedList ranked;
    std::vector<FrameCandidate> complete;  // per rank
};

// Repeats the steps of a search without its shortcuts: turn the raster, take the profiles, rank
// the rectangles, then score each one. Nothing is read from the photo's result memo, so a wrong
// remembered value cannot hide by appearing on both sides of a comparison.
Reference reference(const Photo& photo, const FormatSpec& spec, double angle) {
    const LumaRaster search = angle == 0.0 ? photo.raster
                                           : rotate_raster(photo.raster, angle,
                                                           photo.context.border_median);
    const GradientProfiles profiles = gradient_profiles(search, photo.context.prior);
    Reference ref;
    // The limits 1000 and 0.0 have to match those of the search under test, because candidate
    // counts and ranks are compared with this list. The test of the cut search passes the same two
    // values.
    ref.ranked = rank_format_candidates(search.width, search.height, profiles, spec, 1000, 0.0);
    EdgeLineCaches no_caches;
    RectangleMemo memo;
    ScoringContext scoring(search, no_caches, memo, profiles, angle, spec);
    for (std::size_t m = 0; m < ref.ranked.rects.size(); ++m) {
        const ScoredCandidate s =
            score_candidate_cached(scoring, ref.ranked.rects, m, ScoringMode::complete);
        ref.complete.push_back(s.candidate);
    }
    return ref;
}

// Finds a candidate's rank by its four edges, which must match exactly. A box that is not in the
// list yields the list's size, and since no more ranks than that can be covered, the caller's
// check against the covered count fails for it too.
std::size_t rank_of(const Reference& ref, const FrameCandidate& c) {
    for (std::size_t m = 0; m < ref.ranked.rects.size(); ++m) {
        const RankedRect& r = ref.ranked.rects[m];
        if (r.left == c.left && r.top == c.top && r.right == c.right && r.bottom == c.bottom) {
            return m;
        }
    }
    return ref.ranked.rects.size();
}

// A perforation prior whose lines change the profiles of the plain scene.
PerforationPrior scene_prior() {
    // The values matter only in that they change the plain scene's profiles. The next test asserts
    // this first, so a change to the scene or to these numbers that makes the prior ineffective is
    // noticed.
    PerforationPrior p;
    p.low = 30.0;
    p.high = 92.0;
    p.margin = 3.0;
    p.scale_rows = 2.5;
    p.vertical = false;
    return p;
}

TEST(AngleSearch, ChoosesTheMostConfidentRectangleOfTheRanksItCovers) {
    struct Case {
        const char* what;
        LumaRaster raster;
        std::optional<PerforationPrior> prior;
        double angle;
        bool broad;
    };
    const Case cases[] = {
        {"plain, quick", plain_scene(), std::nullopt, 0.0, false},
        {"plain, broad", plain_scene(), std::nullopt, 0.0, true},
        {"plain, turned, quick", plain_scene(), std::nullopt, 1.5, false},
        {"masked, turned, broad", masked_scene(), std::nullopt, -2.0, true},
        {"plain with a prior, broad", plain_scene(), scene_prior(), 0.0, true},
    };
    // Without this difference the case with a prior would merely repeat the plain broad one.
    ASSERT_NE(gradient_profiles(plain_scene(), scene_prior()),
              gradient_profiles(plain_scene(), std::nullopt));
    const std::array<FormatSpec, 5> specs = default_five();
    std::size_t cut = 0;
    for (const Case& c : cases) {
        const Photo photo(c.raster, c.prior);
        const std::vector<FormatResult> results = photo.search(specs, c.broad, c.angle);
        ASSERT_EQ(results.size(), specs.size());
        for (std::size_t f = 0; f < specs.size(); ++f) {
            const std::string where = std::string(c.what) + ", format " + std::to_string(f);
            const FormatResult& result = results[f];
            const Reference ref = reference(photo, specs[f], c.angle);
            // The count is that of the whole ranking, also when the search was cut and scored only
            // part of it.
            EXPECT_EQ(result.candidate_count, ref.ranked.considered) << where;

            // A broad search covers every rank; a quick one may stop after
            // the first 100 once it has seen a strong candidate.
            if (c.broad) {
                EXPECT_EQ(result.evaluated_angle_count, 1u) << where;
            }
            // For a cut search just the first 100 ranks, or the whole list if it is shorter, may
            // supply the chosen and kept candidates. With 250 ranks and a cut search, a better
            // rectangle at rank 180 would not count as a miss.
            const std::size_t covered = result.evaluated_angle_count == 1
                                            ? ref.ranked.rects.size()
                                            : std::min<std::size_t>(100, ref.ranked.rects.size());
            cut += result.evaluated_angle_count == 0 ? 1 : 0;

            // Incomplete candidates rank by an upper bound of their final
            // confidence, so no covered rank can beat the chosen one.
            std::size_t best = 0;
            // The strict comparison keeps the earlier rank when two confidences are equal, so the
            // search must break ties the same way to choose the same rectangle.
            for (std::size_t m = 1; m < covered; ++m) {
                if (total_less(ref.complete[best].confidence, ref.complete[m].confidence)) best = m;
            }
            // Makes sure that the scene still holds a clear frame, since agreeing on a poor best
            // candidate would prove little.
            ASSERT_GT(ref.complete[best].confidence, 0.5) << where;
            // Compares the whole candidate and not just its box, so a winner that was left
            // incompletely scored would fail here.
            EXPECT_TRUE(same_candidate(result.chosen, ref.complete[best]))
                << where << ": " << testing::describe(result.chosen) << " vs "
                << testing::describe(ref.complete[best]);
            ASSERT_FALSE(result.candidates.empty()) << where;
            EXPECT_TRUE(same_candidate(result.candidates.front(), result.chosen)) << where;

            // The kept list is short, led by the chosen candidate, and drawn from the covered
            // ranks. Each kept entry must equal its complete score, so no upper bound may leak
            // into the results.
            ASSERT_LE(result.candidates.size(), 12u) << where;
            for (std::size_t i = 0; i < result.candidates.size(); ++i) {
                const FrameCandidate& k = result.candidates[i];
                const std::size_t m = rank_of(ref, k);
                ASSERT_LT(m, covered) << where << ": kept " << i;
                EXPECT_TRUE(same_candidate(k, ref.complete[m])) << where << ": kept " << i;
                // Compares each pair once, the earlier and so better placed box first.
                for (std::size_t j = 0; j < i; ++j) {
                    EXPECT_FALSE(duplicate_boxes(box_of(result.candidates[j]), box_of(k)))
                        << where << ": kept " << j << " and " << i;
                }
            }
        }
    }
    // Guards the test itself: if no quick search stopped early, the branch for 100 ranks above
    // would never have been used.
    EXPECT_GT(cut, 0u) << "no quick search was cut: the cases miss the first-100 path";
}

TEST(AngleSearch, TinyAnglesAreSearchedAsZero) {
    const std::array<FormatSpec, 2> specs{format_spec("6x6"), format_spec("35mm")};
    const Photo at_zero(plain_scene());
    const std::vector<FormatResult> zero = at_zero.search(specs, false, 0.0);
    for (double tiny : {1e-10, -0.0, -9e-10}) {
        // A new photo for each angle, so that the answer is searched for and not remembered from
        // the angle before.
        const Photo photo(plain_scene());
        const std::vector<FormatResult> got = photo.search(specs, false, tiny);
        for (std::size_t f = 0; f < specs.size(); ++f) {
            expect_same_result(got[f], zero[f], "angle " + std::to_string(tiny));
            // Compares bits because -0.0 == 0.0 is true: the reported angle has to be positive
            // zero even when negative zero was asked for.
            EXPECT_TRUE(same_bits(got[f].chosen.angle, 0.0));
        }
        // Remembered under the key of +0.0, not under the angle's own bits.
        EXPECT_EQ(photo.context.result_memo.take(std::bit_cast<std::uint64_t>(tiny)), nullptr);
        // Key 0 is the bit pattern of +0.0. The pattern of -0.0 has the sign bit set, so using raw
        // bits as keys would split these angles over several entries.
        EXPECT_NE(photo.context.result_memo.take(0), nullptr);
    }
}

TEST(AngleSearch, ExhaustiveResultsAnswerEveryLaterRequestForTheirFormat) {
    const FormatSpec square = format_spec("6x6");
    const Photo photo(plain_scene());
    const FormatResult first = photo.search(square, false, 0.0);
    // The test needs a format whose quick search reaches the end of its list; only then is the
    // result filed as exhaustive.
    ASSERT_EQ(first.evaluated_angle_count, 1u) << "the square search must cover its list";

    std::shared_ptr<AngleMemoEntry> entry = photo.take(0.0);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->exhaustive.size(), 1u);
    EXPECT_TRUE(entry->stored.empty());
    EXPECT_FALSE(entry->search) << "nothing waits to be resumed";
    expect_same_result(entry->exhaustive.front().result, first, "remembered");
    // Marked, so that an answer from the memo shows.
    entry->exhaustive.front().result.candidate_count = 4242;
    photo.put(0.0, std::move(entry));

    // The same format in ratio tables of its own, and formats that differ
    // in one real only.
    const std::vector<double> ratios(square.ratios.begin(), square.ratios.end());
    std::vector<double> nudged = ratios;
    // The smallest change a double can take, which rules out a comparison with a tolerance.
    nudged.back() = std::nextafter(nudged.back(), 10.0);
    struct Request {
        const char* what;
        FormatSpec spec;
        bool broad;
        double angle;
        bool answered;
    };
    // An exhaustive result answers quick and broad requests alike, as a broad search could not
    // look at more ranks. The angles 1e-12 and -0.0 are also meant to reach the entry stored for
    // 0.0.
    const Request requests[] = {
        {"same format, quick", square, false, 0.0, true},
        {"equal ratios elsewhere", {ratios, square.area_norm}, false, 1e-12, true},
        {"another area norm", {ratios, square.area_norm * 1.01}, false, 0.0, false},
        {"a ratio one bit off", {nudged, square.area_norm}, false, 0.0, false},
        // Last: without a quick-pass limit a broad search drops the entry.
        {"same format, broad", square, true, -0.0, true},
    };
    for (const Request& r : requests) {
        const FormatResult got = photo.search(r.spec, r.broad, r.angle);
        // A result that was searched for anew carries its real count, so 4242 can come only from
        // the marked entry.
        EXPECT_EQ(got.candidate_count == 4242, r.answered) << r.what;
        if (r.answered) {
            EXPECT_TRUE(same_candidate(got.chosen, first.chosen)) << r.what;
        }
    }
}

TEST(AngleSearch, CutSearchLeavesItsRankedListForALaterBroadSearch) {
    const FormatSpec spec = format_spec("35mm");
    const Photo photo(plain_scene());
    const FormatResult quick = photo.search(spec, false, 0.0);
    ASSERT_EQ(quick.evaluated_angle_count, 0u) << "the 35 mm search must be cut";

    // Profiles and ranking are computed again outside the search, so that the remembered ones can
    // be compared with them below.
    const GradientProfiles profiles = gradient_profiles(photo.raster, std::nullopt);
    const RankedList ranked =
        rank_format_candidates(photo.raster.width, photo.raster.height, profiles, spec, 1000, 0.0);
    // With 100 ranks or fewer, a cut search would look the same as a complete one.
    ASSERT_GT(ranked.rects.size(), 100u);

    std::shared_ptr<AngleMemoEntry> entry = photo.take(0.0);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->exhaustive.empty());
    EXPECT_TRUE(entry->stored.empty()) << "no quick-pass limit: nothing is stored";
    // What waits is the profiles, the ranked lists of the cut formats and the memo of rectangles
    // already scored, so a later broad search need not repeat that work.
    ASSERT_TRUE(entry->search);
    EXPECT_EQ(entry->search->profiles, profiles);
    ASSERT_EQ(entry->search->ranked_cache.size(), 1u);
    EXPECT_EQ(entry->search->ranked_cache.front().ranked, ranked);
    // Exactly the first 100 ranks were looked at.
    EXPECT_EQ(entry->search->memo.size(), 100u);
    for (std::size_t m = 0; m < ranked.rects.size(); ++m) {
        // Together with the size check this shows that the memo holds the ranks 0 to 99 and
        // nothing else.
        ASSERT_EQ(entry->search->memo.find(pack_rect(ranked.rects[m])) != nullptr, m < 100) << m;
    }
    // Changes the waiting list's count to a value that a new ranking would not give: 777 in the
    // broad result then proves that this list was resumed.
    entry->search->ranked_cache.front().ranked.considered = 777;
    photo.put(0.0, std::move(entry));

    const FormatResult broad = photo.search(spec, true, 0.0);
    EXPECT_EQ(broad.candidate_count, 777u) << "the waiting list was not reused";
    EXPECT_EQ(broad.evaluated_angle_count, 1u);

    // Resuming on the remembered profiles and memo gives what a broad search
    // on a fresh photo gives.
    const Photo resumed(plain_scene());
    // The result is ignored; this call is made for the state it leaves behind.
    resumed.search(spec, false, 0.0);
    const Photo fresh(plain_scene());
    expect_same_result(resumed.search(spec, true, 0.0), fresh.search(spec, true, 0.0),
                       "resumed against fresh");
}

TEST(AngleSearch, BroadSearchBeyondTheQuickLimitDropsTheEntry) {
    struct Case {
        const char* what;
        bool limit_set;
        double angle;
        bool entry_left;
    };
    // The limit applies to the size of the angle, whatever its sign, and an angle exactly at the
    // limit still counts as within it. Before a limit is set, even angle 0 loses its entry after a
    // broad search.
    const Case cases[] = {
        {"no limit yet", false, 0.0, false},
        {"beyond the limit", true, 3.0, false},
        {"beyond the limit, negative", true, -2.5, false},
        {"at the limit", true, -2.0, true},
        {"within the limit", true, 1.5, true},
    };
    const std::array<FormatSpec, 2> specs{format_spec("35mm"), format_spec("6x6")};
    for (const Case& c : cases) {
        const Photo photo(plain_scene());
        // The limit has to be in place before the first search, since it decides what that search
        // stores.
        if (c.limit_set) init_quick_angle_limit(photo.context);
        photo.search(specs, false, c.angle);
        std::shared_ptr<AngleMemoEntry> quick_entry = photo.take(c.angle);
        ASSERT_NE(quick_entry, nullptr) << c.what << ": a quick search always puts back";
        // Put back so that the broad search below meets the entry as the quick one left it.
        photo.put(c.angle, std::move(quick_entry));

        const std::vector<FormatResult> broad = photo.search(specs, true, c.angle);
        const std::shared_ptr<AngleMemoEntry> entry = photo.take(c.angle);
        EXPECT_EQ(entry != nullptr, c.entry_left) << c.what;
        // A dropped entry leaves nothing more to check for this case.
        if (!entry) continue;
        EXPECT_FALSE(entry->search) << c.what << ": a broad search leaves no search state";
        for (std::size_t f = 0; f < specs.size(); ++f) {
            // A result may sit in either list: the tests around this one find a quick search that
            // covered its list under exhaustive, and a broad search that followed a cut one under
            // stored. The stored list is asked for the broad flag, as a quick result there may be
            // a cut one.
            const FormatResult* known = find_exhaustive(*entry, specs[f]);
            if (known == nullptr) known = find_stored(*entry, specs[f], true);
            ASSERT_NE(known, nullptr) << c.what << ", format " << f;
            expect_same_result(*known, broad[f], c.what);
        }
    }
}

TEST(AngleSearch, StoredResultsAnswerOnlyRequestsWithTheirBroadFlag) {
    const FormatSpec spec = format_spec("35mm");
    const double angle = 1.5;
    const Photo photo(plain_scene());
    // Setting the limit makes the cut result itself be stored; without it only the search state
    // would remain, as the test of the cut search shows.
    init_quick_angle_limit(photo.context);
    const FormatResult quick = photo.search(spec, false, angle);
    ASSERT_EQ(quick.evaluated_angle_count, 0u) << "the quick search must be cut";

    std::shared_ptr<AngleMemoEntry> entry = photo.take(angle);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->stored.size(), 1u);
    EXPECT_FALSE(entry->stored.front().broad);
    EXPECT_FALSE(entry->stored.front().covered);
    EXPECT_TRUE(entry->search) << "the cut list waits for a broad search";
    // Marks the quick result, so that the next two requests show which of them it answers.
    entry->stored.front().result.candidate_count = 4242;
    photo.put(angle, std::move(entry));

    EXPECT_EQ(photo.search(spec, false, angle).candidate_count, 4242u);
    const FormatResult broad = photo.search(spec, true, angle);
    // The stored quick result covered just the first ranks, so giving it to a broad request would
    // hide any better rectangle further down.
    EXPECT_NE(broad.candidate_count, 4242u);
    EXPECT_EQ(broad.evaluated_angle_count, 1u);
    // No limit is set on this photo, and the results must still agree: the limit decides what is
    // remembered, not what is found.
    const Photo fresh(plain_scene());
    expect_same_result(broad, fresh.search(spec, true, angle), "broad against fresh");

    entry = photo.take(angle);
    ASSERT_NE(entry, nullptr);
    // The broad result is added behind the quick one and does not replace it. The search state is
    // gone, because no cut list is left to resume.
    ASSERT_EQ(entry->stored.size(), 2u);
    EXPECT_TRUE(entry->stored.back().broad);
    EXPECT_TRUE(entry->stored.back().covered);
    EXPECT_FALSE(entry->search);
    // A second number, different from 4242, tells the two stored results apart in the last two
    // requests.
    entry->stored.back().result.candidate_count = 5353;
    photo.put(angle, std::move(entry));
    EXPECT_EQ(photo.search(spec, true, angle).candidate_count, 5353u);
    EXPECT_EQ(photo.search(spec, false, angle).candidate_count, 4242u);
}

TEST(AngleSearch, DefaultFormatsGiveTheSameResultsInAnyOrder) {
    const std::array<FormatSpec, 5> specs = default_five();
    std::array<FormatSpec, 5> reversed = specs;
    std::reverse(reversed.begin(), reversed.end());
    for (double angle : {0.0, 1.5}) {
        const std::string where = "angle " + std::to_string(angle);
        const Photo together(plain_scene());
        const std::vector<FormatResult> in_order = together.search(specs, false, angle);
        const Photo backwards(plain_scene());
        const std::vector<FormatResult> in_reverse = backwards.search(reversed, false, angle);
        // The formats are asked for one at a time on the same photo, so each search after the
        // first meets the state that the earlier formats left and must not be swayed by it.
        const Photo one_by_one(plain_scene());
        for (std::size_t f = 0; f < specs.size(); ++f) {
            // Reversing five formats puts format f at position 4 - f, so the first spec is
            // compared with the last result.
            expect_same_result(in_reverse[specs.size() - 1 - f], in_order[f], where + " reversed");
            expect_same_result(one_by_one.search(specs[f], false, angle), in_order[f],
                               where + " alone");
        }

        // The shared enumeration leaves exactly the lists of the cut
        // searches waiting, also after the formats are asked for again.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                // No limit is set here, so cut results are not stored and these formats have to be
                // searched again on what the first round left.
                const std::vector<FormatResult> again = together.search(specs, false, angle);
                for (std::size_t f = 0; f < specs.size(); ++f) {
                    expect_same_result(again[f], in_order[f], where + " again");
                }
            }
            std::shared_ptr<AngleMemoEntry> entry = together.take(angle);
            ASSERT_NE(entry, nullptr);
            std::size_t cut = 0;
            for (const FormatResult& r : in_order) cut += r.evaluated_angle_count == 0 ? 1 : 0;
            ASSERT_GT(cut, 0u) << where;
            ASSERT_TRUE(entry->search) << where;
            // One waiting list per cut format: asking again in round 1 must not add a second list,
            // and a format that covered its list must leave none.
            EXPECT_EQ(entry->search->ranked_cache.size(), cut) << where << " round " << round;
            for (const CutRanking& waiting : entry->search->ranked_cache) {
                // Looks up which format a waiting list belongs to, and the check below confirms
                // that this format's search was really cut.
                const auto f = std::find_if(specs.begin(), specs.end(), [&](const FormatSpec& s) {
                    return same_spec(s, waiting.spec);
                });
                ASSERT_NE(f, specs.end());
                EXPECT_EQ(in_order[f - specs.begin()].evaluated_angle_count, 0u) << where;
            }
            // Needed for the next round, which searches the same photo and inspects this entry
            // again.
            together.put(angle, std::move(entry));
        }
    }
}

TEST(AngleSearch, ParallelAnglesGiveTheSequentialResults) {
    // 0.0 and 1e-10 share a key: in parallel both may search at once.
    const std::vector<double> angles{0.0, -1.0, 1.0, -2.0, 2.0, -2.5, 2.5, 1e-10};
    const std::array<FormatSpec, 5> specs = default_five();
    const Photo sequential(masked_scene(), std::nullopt, false);
    const Photo parallel(masked_scene(), std::nullopt, true);
    // Both photos need the limit, or their memos would keep different things and the two runs
    // would not follow the same path.
    for (const Photo* p : {&sequential, &parallel}) init_quick_angle_limit(p->context);
    // A quick pass, the same again, then a broad pass.
    for (const bool broad : {false, false, true}) {
        // Results are placed by the angle's index, not by the order in which workers finish, so
        // both runs can be compared position by position.
        auto pass = [&](const Photo& photo) {
            return parallel_map<std::vector<FormatResult>>(
                angles.size(), photo.context.parallel,
                [&](std::size_t i) { return photo.search(specs, broad, angles[i]); });
        };
        const auto one = pass(sequential);
        const auto many = pass(parallel);
        for (std::size_t a = 0; a < angles.size(); ++a) {
            for (std::size_t f = 0; f < specs.size(); ++f) {
                expect_same_result(many[a][f], one[a][f],
                                   "angle " + std::to_string(angles[a]) + " format " +
                                       std::to_string(f) + (broad ? " broad" : " quick"));
            }
        }
    }
}

// An even raster gives no rectangles to rank. The empty list counts as covered, hence an
// evaluated_angle_count of 1 and not the 0 of a cut search, and the chosen candidate keeps the
// state for none. The broad request comes second on the same photo and must give the same answer,
// remembered or not.
TEST(AngleSearch, RasterWithoutLinesChoosesNothing) {
    const Photo photo(testing::flat_raster(80, 60, 0.5));
    for (const bool broad : {false, true}) {
        const std::vector<FormatResult> results = photo.search(default_five(), broad, 1.0);
        for (const FormatResult& r : results) {
            EXPECT_EQ(r.chosen.state, kStateNone);
            EXPECT_TRUE(r.candidates.empty());
            EXPECT_EQ(r.candidate_count, 0u);
            EXPECT_EQ(r.evaluated_angle_count, 1u);
        }
    }
}

}  // namespace
}  // namespace kestrine
