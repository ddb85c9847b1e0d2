/*
 * Checks stabilize_roll by building rolls of photo results, running it on them in place and
 * comparing what it leaves with an expectation stated per group. A table case is a list of groups;
 * build flattens them in group order and the table test walks the same order, so a running index
 * ties each result to its expectation. The later tests build a few results by hand to check what
 * the table leaves out: the reported confidence, the rounded distance from the median, and when
 * that distance is recorded.
 */
#include "roll/roll_stabilization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

// The status and reason code are the same for both kinds of withdrawal, so these texts are what
// tells the tests which rule withdrew a crop. They must match the reported reasons character for
// character.
constexpr const char* kSingleReason = "Roll outlier: crop differs from median setup";
constexpr const char* kTwoReason = "Roll outlier: crop could not be verified against either setup";

// Kept means unchanged, not "ok": skipped and failed results are expected as Kept too, with their
// own status and reason intact.
enum class Outcome { Kept, SingleOutlier, TwoSetupOutlier };

NormalizedCrop box(double l, double t, double r, double b) { return {l, t, r, b, 0.0}; }

// The next double up, for x below 1.0. It puts a crop one step past a limit, so that a pair of
// cases pins down whether the limit itself still passes.
double above(double x) { return std::nextafter(x, 1.0); }

// `count` results with the same crop and confidence. Ids are unique unless
// `shared_id` names one id for the whole group. Non-"ok" groups carry a
// crop too, so that a check that looked only at crops would pick them up.
struct Group {
    // The order of the fields matters, as the tables fill them by position; the defaults let an
    // ordinary kept "ok" group be written as just count, crop and confidence.
    int count;
    std::optional<NormalizedCrop> crop;
    std::optional<double> confidence;
    Outcome expect = Outcome::Kept;
    std::string status = "ok";
    std::string shared_id = {};
};

// Results come out group by group, without gaps or reordering. The table test depends on this when
// it matches results to groups by position.
std::vector<PhotoResult> build(const std::vector<Group>& groups) {
    std::vector<PhotoResult> results;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (int k = 0; k < groups[g].count; ++k) {
            PhotoResult r;
            // Without a shared id, the second result of the third group gets "g2-1", so ids differ
            // across groups as well as within one.
            r.id = groups[g].shared_id.empty() ? "g" + std::to_string(g) + "-" + std::to_string(k)
                                               : groups[g].shared_id;
            r.status = groups[g].status;
            r.confidence = groups[g].confidence;
            r.crop = groups[g].crop;
            // A result that is not "ok" starts with a reason, so the table test would notice if
            // the roll check overwrote it.
            if (r.status != "ok") {
                r.reason = "Detector's own reason";
                r.reasonCode = "low_confidence";
            }
            results.push_back(std::move(r));
        }
    }
    return results;
}

struct RollCase {
    const char* name;
    std::vector<Group> groups;
};

// The upper setup is split into groups of two and one so that dup can give the same id to two of
// its three crops. Group 3 is the unsure crop. Judged against one median setup (0.1, 0.1, 0.9,
// 0.5), the upper crops are 0.05 off and stay, while the lower ones and the unsure one are 0.1 off
// and go. That is why the cases without a second setup expect groups 2 and 3 as single outliers.
std::vector<Group> two_setup_roll(double conf, const std::string& dup = {}) {
    // Three crops high on the frame and three 0.15 lower, plus a less sure
    // crop that lies 0.1 from both.
    return {
        {2, box(0.1, 0.05, 0.9, 0.45), conf, Outcome::Kept, "ok", dup},
        {1, box(0.1, 0.05, 0.9, 0.45), conf},
        {3, box(0.1, 0.2, 0.9, 0.6), conf},
        {1, box(0.2, 0.1, 0.9, 0.5), 0.7},
    };
}

// Changes expectations only, never crops or confidences. The numbers are positions of groups, not
// of results, and must exist in the list, as the access is unchecked. The list is taken by value,
// so each case edits its own copy.
std::vector<Group> with(std::vector<Group> groups, std::initializer_list<std::pair<std::size_t, Outcome>> changes) {
    for (const auto& [i, o] : changes) groups[i].expect = o;
    return groups;
}

std::vector<Group> square_roll(const std::string& dup = {}) {
    // Fifteen landscape frames (0.8 x 0.6) and a few square ones (0.7 x 0.7)
    // that sit within 0.08 of the landscape edges, so that no edge spreads
    // enough to look like a second setup.
    return {
        {1, box(0.1, 0.2, 0.9, 0.8), 0.9, Outcome::Kept, "ok", dup},
        {1, box(0.1, 0.2, 0.9, 0.8), 0.9, Outcome::Kept, "ok", dup},
        {13, box(0.1, 0.2, 0.9, 0.8), 0.9},
        {1, box(0.12, 0.15, 0.82, 0.85), 0.9},
        {1, box(0.15, 0.15, 0.85, 0.85), 0.9},
        {1, box(0.18, 0.15, 0.88, 0.85), 0.9},
        {1, box(0.15, 0.15, 0.85, 0.85), 0.8, Outcome::SingleOutlier},
        // Square and confident, but lower than the group: not a member.
        {1, box(0.15, 0.2, 0.85, 0.9), 0.9, Outcome::SingleOutlier},
    };
}

// Width by height, these are 0.8 x 0.6, 0.5 x 0.9 and 0.7 x 0.7. Cases on tall and square rolls
// shift a crop sideways at an unchanged size, by 0.1 and 0.09, so the shift alone exceeds 0.08 and
// confidence decides whether it is tolerated.
const NormalizedCrop kWide = box(0.1, 0.1, 0.9, 0.7);
const NormalizedCrop kTall = box(0.1, 0.05, 0.6, 0.95);
const NormalizedCrop kSquare = box(0.15, 0.15, 0.85, 0.85);
// Used as a left edge only; that crop's top and bottom are still 0.1 off, which is enough to
// withdraw it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Most cases come in pairs that differ in one number or one id, one on each side of a rule. When
// editing one, keep its partner the same otherwise, or the pair no longer isolates the rule.
std::vector<RollCase> roll_cases() {
    using O = Outcome;
    // Limits are tested from a base of 0.0 where possible, because 0.08 - 0.0 is exact while most
    // differences of decimals are not. Where a group breaks at just over 0.02, all six crops are
    // single outliers: tops of 0.0 and 0.5, three each, have the median 0.25, and each crop is
    // 0.25 away from it.
    return {
        {"fewer than five ok crops change nothing",
         {{3, kWide, 0.9}, {1, box(0.3, 0.1, 0.9, 0.7), 0.9},
          {2, kWide, 0.5, O::Kept, "skipped"}, {1, kWide, std::nullopt, O::Kept, "failed"}}},
        {"one clear outlier, unsure",
         {{5, box(0.05, 0.1, 0.9, 0.7), 0.7}, {1, box(0.15, 0.1, 0.9, 0.7), 0.7, O::SingleOutlier}}},
        {"one clear outlier, confident",
         {{5, box(0.05, 0.1, 0.9, 0.7), 0.95}, {1, box(0.15, 0.1, 0.9, 0.7), 0.95, O::SingleOutlier}}},
        {"skipped and failed results never join the roll",
         {{5, kWide, 0.9}, {1, box(0.3, 0.1, 0.9, 0.7), 0.9, O::SingleOutlier},
          {1, box(0.3, 0.1, 0.9, 0.7), 0.4, O::Kept, "skipped"},
          {1, box(0.5, 0.5, 0.9, 0.9), std::nullopt, O::Kept, "failed"}}},
        {"deviation exactly 0.08 is not an outlier",
         {{5, box(0.0, 0.125, 0.5, 0.75), 0.7}, {1, box(0.08, 0.125, 0.5, 0.75), 0.7}}},
        {"deviation just above 0.08 is an outlier",
         {{5, box(0.0, 0.125, 0.5, 0.75), 0.7},
          {1, box(above(0.08), 0.125, 0.5, 0.75), 0.7, O::SingleOutlier}}},
        {"a NaN edge does not hide the others",
         {{5, kWide, 0.7}, {1, box(kNaN, 0.2, 0.9, 0.8), 0.7, O::SingleOutlier}}},

        {"two setups", with(two_setup_roll(0.95), {{3, O::TwoSetupOutlier}})},
        {"confidence exactly 0.85 anchors the setups", with(two_setup_roll(0.85), {{3, O::TwoSetupOutlier}})},
        {"below 0.85 nothing anchors a second setup",
         with(two_setup_roll(0.8499), {{2, O::SingleOutlier}, {3, O::SingleOutlier}})},
        {"duplicate ids keep a single setup",
         with(two_setup_roll(0.95, "same"), {{2, O::SingleOutlier}, {3, O::SingleOutlier}})},
        {"duplicate ids among failed results do not matter",
         [] {
             auto g = with(two_setup_roll(0.95), {{3, O::TwoSetupOutlier}});
             // The shared id sits on two failed results only, so the expectation stays that of two
             // setups.
             g.push_back({2, kWide, std::nullopt, O::Kept, "failed", "same"});
             return g;
         }()},
        {"a confident crop between the setups of a wide roll is withdrawn",
         {{3, box(0.1, 0.05, 0.9, 0.45), 0.95}, {3, box(0.1, 0.2, 0.9, 0.6), 0.95},
          {1, box(0.2, 0.1, 0.9, 0.5), 0.95, O::TwoSetupOutlier}}},
        {"group member exactly 0.02 from its setup keeps the group coherent",
         {{2, box(0.0, 0.0, 0.5, 0.25), 0.95}, {1, box(0.02, 0.0, 0.5, 0.25), 0.95},
          {3, box(0.0, 0.5, 0.5, 0.75), 0.95}}},
        {"group member just beyond 0.02 breaks the group",
         {{2, box(0.0, 0.0, 0.5, 0.25), 0.95, O::SingleOutlier},
          {1, box(above(0.02), 0.0, 0.5, 0.25), 0.95, O::SingleOutlier},
          {3, box(0.0, 0.5, 0.5, 0.75), 0.95, O::SingleOutlier}}},
        // 0.16 - 0.08 is exactly 0.08 in doubles. The spread is the third-
        // highest minus the third-lowest top; the setups lie 0.09 apart.
        {"edge spread exactly 0.08 is one setup",
         {{3, box(0.1, 0.08, 0.9, 0.6), 0.95}, {1, box(0.1, 0.16, 0.9, 0.6), 0.95},
          {2, box(0.1, 0.17, 0.9, 0.6), 0.95}, {1, box(0.1, 0.12, 0.9, 0.6), 0.7}}},
        {"edge spread just above 0.08 is two setups",
         {{3, box(0.1, 0.08, 0.9, 0.6), 0.95}, {1, box(0.1, above(0.16), 0.9, 0.6), 0.95},
          {2, box(0.1, 0.17, 0.9, 0.6), 0.95}, {1, box(0.1, 0.12, 0.9, 0.6), 0.7, O::TwoSetupOutlier}}},
        // Large groups whose trimmed spread is 0.115 while their medians (0.08
        // and 0.16) lie exactly 0.08 apart.
        {"setups exactly 0.08 apart are one setup",
         {{3, box(0.1, 0.065, 0.9, 0.9), 0.95}, {4, box(0.1, 0.08, 0.9, 0.9), 0.95},
          {4, box(0.1, 0.16, 0.9, 0.9), 0.95}, {3, box(0.1, 0.18, 0.9, 0.9), 0.95},
          {1, box(0.1, 0.12, 0.9, 0.9), 0.7}}},
        {"setups just over 0.08 apart are two setups",
         {{3, box(0.1, 0.065, 0.9, 0.9), 0.95}, {4, box(0.1, 0.08, 0.9, 0.9), 0.95},
          {4, box(0.1, above(0.16), 0.9, 0.9), 0.95}, {3, box(0.1, 0.18, 0.9, 0.9), 0.95},
          {1, box(0.1, 0.12, 0.9, 0.9), 0.7, O::TwoSetupOutlier}}},
        // One stray spreads the left edges by 0.4, but two crops on either side
        // of every edge are allowed to stray: the split is on the top.
        {"a single stray edge does not choose the split",
         {{3, box(0.1, 0.0, 0.9, 0.5), 0.95}, {3, box(0.1, 0.1, 0.9, 0.6), 0.95},
          {1, box(0.5, 0.05, 0.9, 0.55), 0.95, O::TwoSetupOutlier}}},
        {"an unsure crop on the setup away from the median is withdrawn",
         {{3, box(0.1, 0.05, 0.9, 0.45), 0.95}, {3, box(0.1, 0.2, 0.9, 0.6), 0.95},
          {2, box(0.1, 0.05, 0.9, 0.45), 0.7}, {1, box(0.1, 0.2, 0.9, 0.6), 0.7, O::TwoSetupOutlier}}},
        {"spreads up to 0.08 with many confident crops stay one setup",
         {{4, box(0.1, 0.1, 0.9, 0.7), 0.95}, {4, box(0.15, 0.13, 0.95, 0.73), 0.95},
          {1, box(0.1, 0.25, 0.9, 0.85), 0.95, O::SingleOutlier}}},
        {"sideways drift between two agreeing setups of a tall roll is fine when sure",
         {{4, kTall, 0.9}, {4, box(0.3, 0.05, 0.8, 0.95), 0.9}, {1, box(0.2, 0.05, 0.7, 0.95), 0.9}}},
        {"sideways drift between two agreeing setups of a tall roll, unsure",
         {{4, kTall, 0.9}, {4, box(0.3, 0.05, 0.8, 0.95), 0.9},
          {1, box(0.2, 0.05, 0.7, 0.95), 0.8, O::TwoSetupOutlier}}},

        {"size change below the stray distance in a consistent roll",
         {{7, kWide, 0.9}, {1, box(0.1, 0.1, 0.94, 0.7), 0.9, O::SingleOutlier}}},
        {"six of eight crops of one size make the roll's size consistent",
         {{6, kWide, 0.9}, {2, box(0.1, 0.1, 0.94, 0.7), 0.9, O::SingleOutlier}}},
        {"same size change in a roll too short to judge sizes",
         {{5, kWide, 0.9}, {1, box(0.1, 0.1, 0.94, 0.7), 0.9}}},
        {"tall roll tolerates a sideways shift at confidence 0.75",
         {{8, kTall, 0.9}, {1, box(0.2, 0.05, 0.7, 0.95), 0.75}}},
        {"tall roll withdraws the shift below confidence 0.75",
         {{8, kTall, 0.9}, {1, box(0.2, 0.05, 0.7, 0.95), 0.74, O::SingleOutlier}}},
        {"square roll keeps a confident tight crop beyond 0.08",
         {{8, kSquare, 0.9}, {1, box(0.24, 0.15, 0.94, 0.85), 0.9}}},
        {"square roll withdraws the same crop when unsure",
         {{8, kSquare, 0.9}, {1, box(0.24, 0.15, 0.94, 0.85), 0.8, O::SingleOutlier}}},
        {"confident members of a square group are rescued", square_roll()},
        {"duplicate ids leave the square group out",
         with(square_roll("same"), {{3, O::SingleOutlier}, {4, O::SingleOutlier}, {5, O::SingleOutlier}})},
        {"a confident ok result without a crop leaves the square group out",
         [] {
             // Groups 3 to 5 lose their rescue because of the result appended below, which is
             // confident and "ok" but has no crop to compare.
             auto g = with(square_roll(), {{3, O::SingleOutlier}, {4, O::SingleOutlier}, {5, O::SingleOutlier}});
             g.push_back({1, std::nullopt, 0.9});
             return g;
         }()},
        // Fifteen crops are of the roll's height; "ok" results without a crop
        // still count among the results that they must outnumber.
        {"square group with the roll's height just in the majority",
         [] {
             auto g = square_roll();
             // Twenty results become 29, and 15 of 29 is still more than half.
             g.push_back({9, std::nullopt, 0.5});
             return g;
         }()},
        {"square group with the roll's height only half of the results",
         [] {
             auto g = with(square_roll(), {{3, O::SingleOutlier}, {4, O::SingleOutlier}, {5, O::SingleOutlier}});
             // Twenty results become 30, and 15 of 30 is exactly half, which is not a majority.
             g.push_back({10, std::nullopt, 0.5});
             return g;
         }()},
    };
}

TEST(StabilizeRoll, TableOfRolls) {
    for (const RollCase& rc : roll_cases()) {
        SCOPED_TRACE(rc.name);
        // stabilize_roll rewrites its argument, so the untouched copy is what kept results are
        // compared with.
        const std::vector<PhotoResult> before = build(rc.groups);
        std::vector<PhotoResult> results = before;
        stabilize_roll(results);
        // Fatal on purpose: the loops below index results by the counts of the groups and would
        // run past the end of a shorter list.
        ASSERT_EQ(results.size(), before.size());
        std::size_t i = 0;
        for (std::size_t g = 0; g < rc.groups.size(); ++g) {
            // i advances in the loop header along with k, so the continue for kept results cannot
            // put it out of step.
            for (int k = 0; k < rc.groups[g].count; ++k, ++i) {
                SCOPED_TRACE("group " + std::to_string(g) + " result " + std::to_string(k));
                const PhotoResult& r = results[i];
                EXPECT_EQ(r.id, before[i].id);
                if (rc.groups[g].expect == Outcome::Kept) {
                    EXPECT_EQ(r.status, before[i].status);
                    EXPECT_EQ(r.reason, before[i].reason);
                    EXPECT_EQ(r.confidence, before[i].confidence);
                    // Only the presence of the crop is compared, so a change to its edges would
                    // not show here.
                    EXPECT_EQ(r.crop.has_value(), before[i].crop.has_value());
                    continue;
                }
                EXPECT_EQ(r.status, "skipped");
                EXPECT_EQ(r.reasonCode, "roll_outlier");
                EXPECT_EQ(r.reason, rc.groups[g].expect == Outcome::SingleOutlier ? kSingleReason : kTwoReason);
                EXPECT_FALSE(r.crop.has_value());
            }
        }
    }
}

// Gives each result diagnostics and one candidate, so tests can see whether they survive a
// withdrawal. The diagnostics must be created before their format is set, since an empty optional
// has nothing to write to.
PhotoResult ok_with_diagnostics(std::string id, NormalizedCrop crop, std::optional<double> confidence) {
    PhotoResult r;
    r.id = std::move(id);
    r.status = "ok";
    r.confidence = confidence;
    r.crop = crop;
    r.diagnostics = ResultDiagnostics{};
    r.diagnostics->format = "35mm";
    r.candidates = std::vector<CandidateBox>{{0.1, 0.1, 0.9, 0.7, 0.0, 0.9}};
    return r;
}

TEST(StabilizeRoll, OutlierRewriteCapsConfidenceAndKeepsDiagnostics) {
    struct Case {
        std::optional<double> confidence;
        double reported;
    };
    // The reported confidence is at most 0.84 and rounded to four decimals: 0.95 becomes 0.84,
    // 0.84 stays, 0.123456 becomes 0.1235. A missing confidence is reported as 0.0 rather than
    // left empty.
    const Case cases[] = {
        {0.7, 0.7},
        {0.95, 0.84},
        {0.84, 0.84},
        {0.123456, 0.1235},
        {std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.confidence ? std::to_string(*c.confidence) : "none");
        std::vector<PhotoResult> results;
        // Five equal crops fix the median left edge at 0.1, so the sixth, at 0.3, is withdrawn
        // whatever its confidence.
        for (int i = 0; i < 5; ++i) results.push_back(ok_with_diagnostics("f" + std::to_string(i), kWide, 0.7));
        results.push_back(ok_with_diagnostics("out", box(0.3, 0.1, 0.9, 0.7), c.confidence));
        stabilize_roll(results);
        const PhotoResult& r = results.back();
        EXPECT_EQ(r.status, "skipped");
        ASSERT_TRUE(r.confidence.has_value());
        EXPECT_EQ(*r.confidence, c.reported);
        EXPECT_FALSE(r.crop.has_value());
        ASSERT_TRUE(r.diagnostics.has_value());
        EXPECT_EQ(r.diagnostics->format, "35mm");
        ASSERT_TRUE(r.diagnostics->roll.has_value());
        // 0.3 - 0.1 falls just short of 0.2 in doubles, so this exact comparison holds only for a
        // rounded distance.
        EXPECT_EQ(r.diagnostics->roll->distanceFromMedian, 0.2);
        ASSERT_TRUE(r.candidates.has_value());
        EXPECT_EQ(r.candidates->size(), 1u);
    }
}

TEST(StabilizeRoll, RecordsRoundedDistanceOnEveryOkResultWithDiagnostics) {
    std::vector<PhotoResult> results;
    for (int i = 0; i < 4; ++i) results.push_back(ok_with_diagnostics("f" + std::to_string(i), box(0.05, 0.1, 0.9, 0.7), 0.7));
    PhotoResult plain = ok_with_diagnostics("plain", box(0.05, 0.1, 0.9, 0.7), 0.7);
    // This result still counts as a crop of the roll, but has no diagnostics to hold a distance,
    // and none may be created for it.
    plain.diagnostics.reset();
    results.push_back(plain);
    // 0.15 - 0.05 is 0.09999999999999999 in doubles; the report shows 0.1.
    results.push_back(ok_with_diagnostics("out", box(0.15, 0.1, 0.9, 0.7), 0.7));
    PhotoResult skipped = ok_with_diagnostics("skipped", box(0.5, 0.1, 0.9, 0.7), 0.5);
    // Its diagnostics are present, so only the status can explain why no distance is recorded.
    skipped.status = "skipped";
    results.push_back(skipped);

    stabilize_roll(results);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(results[i].diagnostics->roll.has_value());
        EXPECT_EQ(results[i].diagnostics->roll->distanceFromMedian, 0.0);
    }
    EXPECT_FALSE(results[4].diagnostics.has_value());
    EXPECT_EQ(results[5].status, "skipped");
    // The distance is recorded on the withdrawn crop too, although its crop is gone by then.
    EXPECT_EQ(results[5].diagnostics->roll->distanceFromMedian, 0.1);
    EXPECT_FALSE(results[6].diagnostics->roll.has_value());
}

TEST(StabilizeRoll, FewerThanFiveCropsRecordNoDistance) {
    std::vector<PhotoResult> results;
    for (int i = 0; i < 3; ++i) results.push_back(ok_with_diagnostics("f" + std::to_string(i), kWide, 0.9));
    // 0.3 from the others, so it would be withdrawn if the roll were judged at all.
    results.push_back(ok_with_diagnostics("far", box(0.4, 0.1, 0.9, 0.7), 0.9));
    // An "ok" result without a crop is not a crop of the roll.
    PhotoResult no_crop = ok_with_diagnostics("no-crop", kWide, 0.9);
    // Leaves five "ok" results but only four crops; a count by status alone would reach five and
    // judge the roll.
    no_crop.crop.reset();
    results.push_back(no_crop);

    stabilize_roll(results);
    for (const PhotoResult& r : results) {
        EXPECT_EQ(r.status, "ok") << r.id;
        EXPECT_FALSE(r.diagnostics->roll.has_value()) << r.id;
    }
}

}  // namespace
}  // namespace kestrine
