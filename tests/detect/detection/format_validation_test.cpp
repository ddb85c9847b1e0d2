/*
 * Tests the stage that confirms or demotes the box chosen for a film format, and the run over
 * several formats around it. The choice is looked for again in the profile records of its angle,
 * which yields its stability. Without any support it must pass gates on its ratio and visible
 * edges, or on its place and length along a perforation prior. Stability is then mixed into the
 * confidence, and the choice is listed ahead of the pool's other candidates. The first tests drive
 * these steps one by one with hand-made profiles and rasters; the closing ones run detect_formats
 * whole.
 */
#include "detect/detection/detect_formats.hpp"
#include "detect/detection/format_validation.hpp"
#include "detect/detection/shared_angle_features.hpp"
#include "detect/io/raster_stats.hpp"
#include "detect/ranking/format_table.hpp"
#include "detect/ranking/ranked_list.hpp"
#include "detect/scoring/box_fixtures.hpp"
#include "detect/scoring/candidate_equality.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "detect/scoring/scene_fixtures.hpp"
#include "fault.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::same_bits;
using testing::same_candidate;

// Members are initialised in declaration order, so raster has to stand before context, which is
// built from it and from its border median. The parameter r is already moved from by then, so both
// uses must name the member.
struct Photo {
    explicit Photo(LumaRaster r, std::optional<PerforationPrior> prior = std::nullopt,
                   bool parallel = false)
        : raster(std::move(r)),
          context(std::move(prior), {}, raster, border_median(raster), parallel) {}
    LumaRaster raster;
    DetectContext context;
};

FrameCandidate box(std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b,
                   double angle, double confidence, std::uint8_t state = kStateAccepted) {
    FrameCandidate c = test_support::frame_box(l, t, r, b, angle, confidence, state);
    // Where validation measures the choice it has to replace this value: the tests expect 0.0 or
    // the measured support, so a stability left untouched shows up as 0.25.
    c.stability = 0.25;
    return c;
}

// Profiles of a 160 x 120 raster whose only candidate lines are the given
// ones, each line standing out with `strength`.
GradientProfiles lines_record(std::vector<std::uint64_t> columns, std::vector<std::uint64_t> rows,
                              double strength) {
    GradientProfiles p;
    p.column_profile.assign(160, 0.0);
    p.row_profile.assign(120, 0.0);
    for (std::uint64_t x : columns) p.column_profile[x] = strength;
    for (std::uint64_t y : rows) p.row_profile[y] = strength;
    p.column_lines = std::move(columns);
    p.row_lines = std::move(rows);
    p.scale = strength / 2.0;
    return p;
}

TEST(FormatValidation, StabilityAveragesTheRecordsThatRankAnyRectangle) {
    const FormatSpec spec = format_spec("6x4.5");
    // The choice: a 4:3 frame, the only rectangle of `found`; `elsewhere`
    // ranks only a box overlapping it by a fifth of their union; `blank`
    // has no lines and ranks nothing.
    const FrameCandidate choice = box(20, 15, 140, 105, 0.0, 0.8);
    const GradientProfiles found = lines_record({20, 140}, {15, 105}, 0.5);
    // The box from (0,0) to (80,60) shares 60 x 45 = 2700 pixels with the choice. The union is
    // 4800 + 10800 - 2700 = 12900, an overlap of 0.21. That is too little to count as finding the
    // choice, but the record still ranks a rectangle and so enlarges the divisor.
    const GradientProfiles elsewhere = lines_record({0, 80}, {0, 60}, 0.5);
    const GradientProfiles blank = lines_record({}, {}, 0.5);
    const double confidence =
        score_rectangle(160, 120, found, pack_rect({20, 15, 140, 105}), spec, 0.0).confidence;
    // With a confidence of 0 every expected support would be 0, and the table could not tell a hit
    // from a miss.
    ASSERT_GT(confidence, 0.0);
    const double full = std::clamp(confidence / 0.65, 0.0, 1.0);

    struct Case {
        const char* what;
        AngleFeatures records;
        double support;
    };
    // Each hit adds its confidence over 0.65, at most 1, and the divisor counts the records that
    // rank something. Two hits among four ranking records give 2 x full / 4, while one hit beside
    // two blank records gives full / 1. With nothing ranked the divisor would be 0, and the
    // support must still be 0.0.
    const Case cases[] = {
        {"found in two of four", {found, elsewhere, found, elsewhere}, (full + full) / 4.0},
        {"found in all", {found, found, found, found},
         std::clamp((full + full + full + full) / 4.0, 0.0, 1.0)},
        {"a record ranking nothing is not counted", {blank, found, blank}, full},
        {"found nowhere", {elsewhere, elsewhere}, 0.0},
        {"nothing ranked", {blank, blank}, 0.0},
        {"no records", {}, 0.0},
    };
    for (const Case& c : cases) {
        // The comparison is of bits, without tolerance, so regrouping the additions or the
        // division in stability_support can fail this by a single rounding.
        EXPECT_TRUE(same_bits(stability_support(160, 120, c.records, spec, choice), c.support))
            << c.what;
    }
}

TEST(FormatValidation, RatioGateAllowsThreeAndAHalfPercent) {
    const FormatSpec spec = format_spec("6x9");  // 3:2 both ways
    struct Case {
        FrameCandidate choice;
        bool passes;
    };
    // The deviation is relative to the format's ratio: 1.52 / 1.5 = 1.013 passes and 1.56 / 1.5 =
    // 1.04 does not. Boxes without height must fail too, although 150 / 0 and 0 / 0 give no ratio
    // to compare.
    const Case cases[] = {
        {box(0, 0, 152, 100, 0.0, 0.8), true},   // 1.52: 1.3 % off
        {box(0, 0, 100, 152, 0.0, 0.8), true},   // the other orientation
        {box(0, 0, 156, 100, 0.0, 0.8), false},  // 1.56: 4 % off
        {box(0, 10, 150, 10, 0.0, 0.8), false},  // no height
        {box(5, 10, 5, 10, 0.0, 0.8), false},    // no box at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passes_ratio_gate(c.choice, spec), c.passes) << testing::describe(c.choice);
    }
}

TEST(FormatValidation, WindowChecksLookThreePixelsEachWayInTheFirstThreeRecords) {
    // Box edges at columns 40 and 120, rows 30 and 90; the profiles peak at
    // the given offsets from each edge.
    const auto record = [](std::int64_t offset, double value, double scale) {
        GradientProfiles p;
        p.column_profile.assign(160, 0.0);
        p.row_profile.assign(120, 0.0);
        p.column_profile[static_cast<std::size_t>(40 + offset)] = value;
        p.column_profile[static_cast<std::size_t>(120 + offset)] = value;
        p.row_profile[static_cast<std::size_t>(30 + offset)] = value;
        p.row_profile[static_cast<std::size_t>(90 + offset)] = value;
        p.scale = scale;
        return p;
    };
    const FrameCandidate choice = box(40, 30, 120, 90, 0.0, 0.8);
    const GradientProfiles good = record(0, 0.1, 0.01);
    // This record would fail if it were read, which is how the last case shows that the fourth
    // record is left alone.
    const GradientProfiles blank = record(0, 0.0, 0.01);
    struct Case {
        const char* what;
        AngleFeatures records;
        bool passes;
    };
    // An edge passes when a value within three pixels of it reaches both twice the record's scale
    // and 0.015. With a scale of 0.02 the limit is 0.04, met by 0.04 and missed by 0.039; with
    // 1e-6 the floor of 0.015 takes over. Equality is enough for both limits, and one failing
    // record among the first three fails the whole check.
    const Case cases[] = {
        {"on the edges", {good, good, good}, true},
        {"three before", {record(-3, 0.1, 0.01), good, good}, true},
        {"three after", {good, record(3, 0.1, 0.01), good}, true},
        {"four before", {good, good, record(-4, 0.1, 0.01)}, false},
        {"four after", {record(4, 0.1, 0.01), good, good}, false},
        {"at twice the scale", {record(0, 0.04, 0.02), good, good}, true},
        {"below twice the scale", {record(0, 0.039, 0.02), good, good}, false},
        {"the floor of 0.015", {record(0, 0.015, 1e-6), good, good}, true},
        {"below the floor", {record(0, 0.0149, 1e-6), good, good}, false},
        {"the mask record is not read", {good, good, good, blank}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passes_window_checks(c.records, choice), c.passes) << c.what;
    }

    // A window clipped at the profile's end still sees the last entries; a
    // window wholly beyond it sees nothing.
    GradientProfiles edge_record = good;
    // The last column is 159. A right edge at 162 looks at columns 159 to 165, of which 159 exists
    // and holds the peak. At 170 the window starts at 167 and is empty, which must count as a
    // failed check and not read past the end.
    edge_record.column_profile.back() = 0.1;
    EXPECT_TRUE(passes_window_checks({edge_record, edge_record, edge_record},
                                     box(40, 30, 162, 90, 0.0, 0.8)));
    EXPECT_FALSE(passes_window_checks({edge_record, edge_record, edge_record},
                                      box(40, 30, 170, 90, 0.0, 0.8)));

    // Fewer than three records is a caller's mistake and throws, instead of passing for a box that
    // failed the check.
    EXPECT_THROW(passes_window_checks({good, good}, choice), InternalFault);
}

// A dark frame in a bright holder, on a vertical prior whose lines are the
// frame's left and right edges, 10 pixels per millimetre along the film.
struct PriorPhoto {
    // The lines lie 200 columns apart, the width of most frames below, and a distance in rows
    // divided by 10 is the length in millimetres.
    static PerforationPrior prior() {
        PerforationPrior p;
        p.low = 80.0;
        p.high = 280.0;
        p.margin = 3.0;
        p.scale_rows = 10.0;
        p.vertical = true;
        return p;
    }
};

TEST(FormatValidation, ZeroSupportChoiceOnThePriorNeedsTheFilmsLength) {
    // Frames 200 wide: their ratio fits neither 35 mm nor half-frame, so
    // only the prior gate can keep them.
    struct Case {
        const char* what;
        const char* format;
        std::uint64_t top;
        std::uint64_t bottom;
        std::uint64_t left;
        bool passes;
    };
    // The length is (bottom - top) / 10, so 400 - 40 gives 36 mm. For 35mm a length of 37.5 still
    // passes and 38 does not; for half_frame 18 passes and 20 does not. A left edge at 84 lies 4
    // columns from the line at 80, against a margin of 3. The picture is drawn around the same box
    // as the choice, so its edges are visible in every row and only place, length and format
    // decide.
    const Case cases[] = {
        {"35 mm, 36 mm long", "35mm", 40, 400, 80, true},
        {"35 mm, 35 mm long", "35mm", 40, 390, 80, true},
        {"35 mm, 37.5 mm long", "35mm", 40, 415, 80, true},
        {"35 mm, 38 mm long", "35mm", 40, 420, 80, false},
        {"35 mm, left edge off the line", "35mm", 40, 400, 84, false},
        {"half frame, 18 mm long", "half_frame", 100, 280, 80, true},
        {"half frame, 20 mm long", "half_frame", 100, 300, 80, false},
        {"6x9 shares the 35 mm ratios, not its size", "6x9", 40, 400, 80, false},
    };
    for (const Case& c : cases) {
        const Photo photo(testing::box_raster(360, 460, 0.9, 0.2, c.left, c.top, 280, c.bottom),
                          PriorPhoto::prior());
        const FrameCandidate choice = box(c.left, c.top, 280, c.bottom, 0.0, 0.8);
        const FormatSpec spec = format_spec(c.format);
        EXPECT_EQ(passes_prior_gate(photo.context, spec, choice), c.passes) << c.what;
        // The ratio cannot step in where the prior gate refuses: 380 / 200 = 1.9 is far from 1.5,
        // and the square 200 x 200 box is far from the half-frame ratio. Both functions must
        // therefore agree.
        EXPECT_EQ(passes_zero_support_gates(photo.context, spec, choice), c.passes) << c.what;
    }

    // On the lines and of the right length, but with no step at the edges.
    const Photo flat(testing::flat_raster(360, 460, 0.5), PriorPhoto::prior());
    EXPECT_FALSE(passes_prior_gate(flat.context, format_spec("35mm"),
                                   box(80, 40, 280, 400, 0.0, 0.8)));
    // No prior at all.
    const Photo no_prior(testing::box_raster(360, 460, 0.9, 0.2, 80, 40, 280, 400));
    EXPECT_FALSE(passes_prior_gate(no_prior.context, format_spec("35mm"),
                                   box(80, 40, 280, 400, 0.0, 0.8)));
}

TEST(FormatValidation, ZeroSupportChoiceOfTheRightRatioNeedsVisibleEdges) {
    // A 3:2 frame without prior, in a raster large enough that the frame's
    // edges stand far above the profiles' common scale: the window checks
    // and the edge steps decide.
    testing::Scene scene;
    scene.width = 600;
    scene.height = 400;
    scene.left = 75;
    scene.top = 50;
    scene.right = 525;
    scene.bottom = 350;
    const Photo framed(testing::scene_raster(scene));
    const FormatSpec spec = format_spec("6x9");
    EXPECT_TRUE(passes_zero_support_gates(framed.context, spec, box(75, 50, 525, 350, 0.0, 0.8)));
    // Not accepted: fails at once.
    EXPECT_FALSE(passes_zero_support_gates(framed.context, spec,
                                           box(75, 50, 525, 350, 0.0, 0.5, kStateNotAccepted)));
    // Of the ratio, but three of its edges lie in the picture, where no
    // profile stands out.
    EXPECT_FALSE(passes_zero_support_gates(framed.context, spec, box(75, 80, 465, 340, 0.0, 0.8)));
    // A 3:2 box in a raster without edges.
    const Photo flat(testing::flat_raster(600, 400, 0.5));
    EXPECT_FALSE(passes_zero_support_gates(flat.context, spec, box(75, 50, 525, 350, 0.0, 0.8)));
}

TEST(FormatValidation, ResultListsTheChoiceThenDistinctPoolCandidatesByScore) {
    const FrameCandidate chosen = box(10, 10, 110, 80, 0.5, 0.9);
    // The first entry differs from the choice by 0.00005 degrees and counts as the same box, so it
    // is not listed despite its higher confidence. A larger angle lowers the rank slightly, which
    // puts the 0.7 box at 0.25 degrees behind both 0.7 boxes at 0. The 0.2 box does not appear
    // among the five.
    const std::vector<FrameCandidate> pool = {
        box(10, 10, 110, 80, 0.50005, 0.95),  // the choice again
        box(20, 20, 120, 90, 0.0, 0.7),
        box(20, 20, 120, 90, 0.25, 0.7),  // same box, another angle
        box(30, 30, 130, 100, 0.0, 0.7),  // ties the first 0.7 at angle 0
        box(40, 40, 140, 110, 0.0, 0.8),
        box(50, 50, 150, 120, 0.0, 0.2),
    };
    const std::vector<FrameCandidate> listed = result_candidates(chosen, pool);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_TRUE(same_candidate(listed[0], chosen));
    EXPECT_EQ(listed[1].left, 40u);
    EXPECT_EQ(listed[2].left, 20u);
    EXPECT_EQ(listed[2].angle, 0.0);
    EXPECT_EQ(listed[3].left, 30u);  // equal scores keep the pool order
    EXPECT_EQ(listed[4].left, 20u);
    EXPECT_EQ(listed[4].angle, 0.25);
}

// Makes a sweep with one entry per angle in each of its three lists, the angles 0.25 degrees apart
// and the same in all three. The candidates are blank, since the tests look at the sum of the
// counts and the number of angles.
FormatSweep sweep_of(std::vector<std::uint64_t> considered) {
    FormatSweep s;
    double angle = 0.0;
    for (std::uint64_t n : considered) {
        s.chosen_by_angle.emplace_back(angle, FrameCandidate{});
        s.kept_by_angle.emplace_back(angle, std::vector<FrameCandidate>{});
        s.considered_by_angle.emplace_back(angle, n);
        angle += 0.25;
    }
    return s;
}

TEST(FormatValidation, ChoiceNotAcceptedInTheNormalPassIsNotMeasured) {
    const Photo photo(testing::flat_raster(200, 160, 0.5));
    const FrameCandidate choice = box(25, 30, 175, 130, 0.0, 0.59, kStateNotAccepted);
    const std::vector<FrameCandidate> pool = {box(20, 20, 120, 90, 1.0, 0.4)};
    // The counts add up to 23 + 55 = 78 over 14 angles; the angle that considered 0 candidates
    // still counts as evaluated.
    const std::optional<FormatResult> result = validate_format_result(
        photo.context, format_spec("6x9"), sweep_of({7, 11, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
        choice, pool, false);
    ASSERT_TRUE(result);
    // Not measured means unchanged: the choice keeps its stability of 0.25 and its confidence of
    // 0.59, without the mix.
    EXPECT_TRUE(same_candidate(result->chosen, choice));
    ASSERT_EQ(result->candidates.size(), 2u);
    EXPECT_TRUE(same_candidate(result->candidates[0], choice));
    EXPECT_EQ(result->candidate_count, 78u);
    EXPECT_EQ(result->evaluated_angle_count, 14u);

    EXPECT_FALSE(validate_format_result(photo.context, format_spec("6x9"), sweep_of({3}),
                                        std::nullopt, pool, false));
}

TEST(FormatValidation, UnsupportedChoiceLosesAcceptanceAndIsCapped) {
    // Nothing on a flat raster finds the box again, and its edges are not
    // visible: the mix with zero stability, then the cap.
    const Photo photo(testing::flat_raster(200, 160, 0.5));
    for (bool broad : {false, true}) {
        // 0.88 x 0.9 = 0.792 is cut to 0.59, while 0.88 x 0.6 = 0.528 lies under the cap and
        // stays.
        for (double confidence : {0.9, 0.6}) {
            // The box is 150 x 100 and has the format's ratio, so it is the lack of visible edges
            // that costs it the acceptance.
            const FrameCandidate choice = box(25, 30, 175, 130, 0.0, confidence);
            const std::optional<FormatResult> result = validate_format_result(
                photo.context, format_spec("6x9"), sweep_of({1}), choice, {}, broad);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->chosen.state, kStateNotAccepted);
            EXPECT_EQ(result->chosen.stability, 0.0);
            EXPECT_TRUE(same_bits(result->chosen.confidence,
                                  std::min(0.12 * 0.0 + 0.88 * confidence, 0.59)));
        }
    }
}

TEST(FormatValidation, SupportedChoiceMixesItsStabilityIntoTheConfidence) {
    const testing::Scene scene;
    const Photo photo(testing::scene_raster(scene));
    const FormatSpec spec = format_spec("6x4.5");
    const FrameCandidate choice = box(scene.left, scene.top, scene.right, scene.bottom, 0.0, 0.7);
    const SharedAngleFeatures records = shared_angle_features(photo.context, 0.0);
    const double support = stability_support(scene.width, scene.height, *records, spec, choice);
    ASSERT_GT(support, 0.0);

    // In the broad pass a choice that was not accepted is measured as well. With support the 0.59
    // cap does not apply to it either: 0.88 x 0.7 = 0.616 is already above it.
    for (std::uint8_t state : {kStateAccepted, kStateNotAccepted}) {
        FrameCandidate c = choice;
        c.state = state;
        const std::optional<FormatResult> result =
            validate_format_result(photo.context, spec, sweep_of({1}), c, {}, true);
        ASSERT_TRUE(result);
        // Any support keeps the state the boundary fit gave.
        EXPECT_EQ(result->chosen.state, state);
        EXPECT_TRUE(same_bits(result->chosen.stability, support));
        EXPECT_TRUE(same_bits(result->chosen.confidence,
                              std::clamp(0.12 * support + 0.88 * 0.7, 0.0, 1.0)));
    }
}

TEST(DetectFormats, ParallelRunGivesTheSequentialResults) {
    testing::Scene scene;
    scene.width = 240;
    scene.height = 180;
    scene.left = 30;
    scene.top = 25;
    scene.right = 210;
    scene.bottom = 145;
    const std::vector<FormatSpec> formats = {format_spec("6x7"), format_spec("35mm"),
                                             format_spec("6x6")};
    for (bool broad : {false, true}) {
        std::vector<std::vector<std::optional<FormatResult>>> runs;
        for (bool parallel : {false, true}) {
            // Photo and cache are built anew for each run, so the parallel run cannot pick up
            // profiles or boundary verdicts left by the sequential one.
            const Photo photo(testing::scene_raster(scene), std::nullopt, parallel);
            BoundaryCache cache;
            runs.push_back(detect_formats(photo.context, formats, broad, cache, std::nullopt, 3.0));
        }
        ASSERT_EQ(runs[0].size(), formats.size());
        ASSERT_EQ(runs[1].size(), formats.size());
        bool any = false;
        for (std::size_t f = 0; f < formats.size(); ++f) {
            const std::string where = "format " + std::to_string(f) + (broad ? ", broad" : "");
            ASSERT_EQ(runs[0][f].has_value(), runs[1][f].has_value()) << where;
            if (!runs[0][f]) continue;
            any = true;
            testing::expect_same_result(*runs[0][f], *runs[1][f], where);
        }
        // If no format gave a result, the loop would have compared nothing but absent values, and
        // equality would prove little.
        EXPECT_TRUE(any);
    }
}

TEST(DetectFormats, NothingToFindGivesNoResults) {
    const Photo photo(testing::flat_raster(120, 90, 0.5));
    BoundaryCache cache;
    EXPECT_TRUE(detect_formats(photo.context, {}, false, cache, std::nullopt, 2.0).empty());
    const std::vector<FormatSpec> formats = {format_spec("6x7"), format_spec("35mm")};
    // The result keeps one slot per requested format, in order; a format without a find leaves its
    // slot empty instead of shortening the list.
    const auto results = detect_formats(photo.context, formats, true, cache, std::nullopt, 2.0);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[1]);
}

}  // namespace
}  // namespace kestrine
