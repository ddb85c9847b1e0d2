/*
 * Tests how a finished detection is turned into the optional diagnostics record and the optional
 * list of candidate boxes. Each test starts from the same found detection and saving settings,
 * changes at most a few fields, and calls build_diagnostics once per variant. Scores and boxes are
 * rounded on the way out, while the cleanup and repair records are copied as they are.
 */
#include "diagnostics.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {
namespace {

DetectSettings saving_settings() {
    DetectSettings s;
    s.format = "6x7";
    s.target = "rebate";
    s.maskSafety = "aggressive";
    s.saveCandidates = true;
    return s;
}

// The tests that leave the state alone expect diagnostics, so the box built here must not come out
// with kStateNone.
FrameCandidate candidate(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                         std::uint64_t bottom, double angle, double confidence) {
    return test_support::frame_box(left, top, right, bottom, angle, confidence);
}

// A found frame in a 1200 x 800 raster with two alternatives.
PhotoDetection found_detection() {
    PhotoDetection d;
    d.width = 1200;
    d.height = 800;
    d.candidate_count = 41;
    d.evaluated_angle_count = 7;
    d.confidence = 0.876543;
    // A reference, so the scores set below land in the detection's own candidate. The list further
    // down copies it and must therefore be filled after the last score is set.
    FrameCandidate& c = d.candidate;
    c = candidate(100, 80, 1100, 720, 0.4, 0.876543);
    // Ten distinct scores, each needing rounding, so that a swapped or
    // unrounded score shows.
    c.edge = 0.11111;
    c.aspect = 0.22222;
    c.center = 0.33333;
    c.area = 0.44444;
    c.texture = 0.55555;
    c.symmetry = 0.66666;
    c.inside_outside_contrast = 0.77777;
    c.edge_support = 0.88888;
    c.edge_continuity = 0.12344;
    c.stability = 0.98765;
    d.candidates = {c, candidate(0, 1, 1200, 799, -1.23456789, 0.43215)};
    // Only the top edge is cleaned: 4 of 800 rows is 0.005, and the extra digits in the fraction
    // would vanish if it were rounded again.
    d.mask_cleanup = MaskCleanup{"aggressive", {"top"}, EdgePixels{0, 4, 0, 0},
                                 EdgeFractions{0.0, 0.0050001234, 0.0, 0.0}, AxisPixels{24, 16}};
    d.aspect_repair = AspectRepair{true, "6x7", 1.1666667777, 1.2000004444, 1.1666667777,
                                   {"left"}, "restore_cleaned_edge", "restored_cleaned_edge"};
    return d;
}

TEST(BuildDiagnostics, AbsentUnlessAskedForAndFound) {
    struct Case {
        bool save;
        std::uint8_t state;
        bool present;
    };
    // A frame that was found but not accepted still gets diagnostics. Either condition alone, no
    // frame or saving switched off, suppresses both outputs.
    const Case cases[] = {
        {true, kStateAccepted, true},
        {true, kStateNotAccepted, true},
        {true, kStateNone, false},
        {false, kStateAccepted, false},
    };
    for (const Case& c : cases) {
        PhotoDetection detection = found_detection();
        // Only the chosen candidate's state changes; the list keeps its two entries. The
        // kStateNone case thus shows that a filled list is not enough to produce boxes.
        detection.candidate.state = c.state;
        DetectSettings settings = saving_settings();
        settings.saveCandidates = c.save;
        const auto [diagnostics, boxes] = build_diagnostics(detection, settings);
        // The cast makes the 8-bit state print as a number; streamed directly it would appear as a
        // character.
        EXPECT_EQ(diagnostics.has_value(), c.present) << int(c.state) << c.save;
        EXPECT_EQ(boxes.has_value(), c.present) << int(c.state) << c.save;
    }
}

TEST(BuildDiagnostics, CopiesSettingsAndRoundsScores) {
    const auto [diagnostics, boxes] = build_diagnostics(found_detection(), saving_settings());
    // Dereferencing an empty optional is undefined, so this check has to stop the test before the
    // reference below is taken.
    ASSERT_TRUE(diagnostics.has_value());
    const ResultDiagnostics& d = *diagnostics;
    // Compared with a literal, so this line has to change together with the engine's version
    // string.
    EXPECT_EQ(d.engineVersion, "kest-v0.5.0");
    EXPECT_EQ(d.format, "6x7");
    EXPECT_EQ(d.target, "rebate");
    EXPECT_EQ(d.maskSafety, "aggressive");
    EXPECT_EQ(d.candidateCount, 41u);
    EXPECT_EQ(d.evaluatedAngleCount, 7u);
    // Scores keep four decimals: 0.11111 becomes 0.1111 and 0.66666 becomes 0.6667. The
    // comparisons are exact, so a value merely close to the rounded one fails.
    EXPECT_EQ(d.scores.edge, 0.1111);
    EXPECT_EQ(d.scores.aspect, 0.2222);
    EXPECT_EQ(d.scores.area, 0.4444);
    EXPECT_EQ(d.scores.center, 0.3333);
    EXPECT_EQ(d.scores.symmetry, 0.6667);
    EXPECT_EQ(d.scores.texture, 0.5556);
    EXPECT_EQ(d.scores.insideOutsideContrast, 0.7778);
    EXPECT_EQ(d.scores.edgeSupport, 0.8889);
    EXPECT_EQ(d.scores.edgeContinuity, 0.1234);
    EXPECT_EQ(d.scores.stability, 0.9877);
    // The detection built here carries no roll data, and the field has to stay empty instead of
    // holding a default record.
    EXPECT_FALSE(d.roll.has_value());
}

TEST(BuildDiagnostics, CleanupAndRepairRecordsPassUnchanged) {
    const PhotoDetection detection = found_detection();
    const auto [diagnostics, boxes] = build_diagnostics(detection, saving_settings());
    ASSERT_TRUE(diagnostics.has_value());
    ASSERT_TRUE(diagnostics->maskCleanup.has_value());
    ASSERT_TRUE(diagnostics->aspectRepair.has_value());
    // Their builders rounded them already; a second rounding would change
    // these deliberately unrounded values.
    EXPECT_EQ(diagnostics->maskCleanup->extraNormalized.top, 0.0050001234);
    EXPECT_EQ(diagnostics->maskCleanup->edges, std::vector<std::string>{"top"});
    EXPECT_EQ(diagnostics->maskCleanup->maxExtraPixels.x, 24u);
    EXPECT_EQ(diagnostics->aspectRepair->expectedRatio, 1.1666667777);
    EXPECT_EQ(diagnostics->aspectRepair->beforeRatio, 1.2000004444);
    EXPECT_EQ(diagnostics->aspectRepair->strategy, "restore_cleaned_edge");

    // Works on a copy with both records removed: an absent record must stay absent and not turn
    // into an empty one.
    PhotoDetection bare = detection;
    bare.mask_cleanup.reset();
    bare.aspect_repair.reset();
    const auto [bare_diagnostics, bare_boxes] = build_diagnostics(bare, saving_settings());
    ASSERT_TRUE(bare_diagnostics.has_value());
    EXPECT_FALSE(bare_diagnostics->maskCleanup.has_value());
    EXPECT_FALSE(bare_diagnostics->aspectRepair.has_value());
}

TEST(BuildDiagnostics, CandidateBoxesAsRoundedFractions) {
    const auto [diagnostics, boxes] = build_diagnostics(found_detection(), saving_settings());
    ASSERT_TRUE(boxes.has_value());
    ASSERT_EQ(boxes->size(), 2u);
    // Horizontal edges over the width (1200), vertical ones over the height
    // (800), in the detection's order.
    const CandidateBox& first = (*boxes)[0];
    // 100 / 1200 = 0.0833333 is cut to six decimals. The unequal sides expose a mixed-up axis:
    // over the height the same edge would give 0.125.
    EXPECT_EQ(first.left, 0.083333);
    EXPECT_EQ(first.top, 0.1);
    EXPECT_EQ(first.right, 0.916667);
    EXPECT_EQ(first.bottom, 0.9);
    EXPECT_EQ(first.angleDegrees, 0.4);
    EXPECT_EQ(first.confidence, 0.8765);
    const CandidateBox& second = (*boxes)[1];
    EXPECT_EQ(second.left, 0.0);
    EXPECT_EQ(second.top, 0.00125);
    EXPECT_EQ(second.right, 1.0);
    EXPECT_EQ(second.bottom, 0.99875);
    // Angles keep six decimals like the edges, while the confidence keeps four like the scores.
    EXPECT_EQ(second.angleDegrees, -1.234568);
    EXPECT_EQ(second.confidence, 0.4322);
}

TEST(BuildDiagnostics, EmptyCandidateListStaysPresent) {
    PhotoDetection detection = found_detection();
    // The chosen candidate is still there, so the frame counts as found. A present but empty list
    // tells a reader that saving was on and there was nothing to list, unlike an absent one.
    detection.candidates.clear();
    const auto [diagnostics, boxes] = build_diagnostics(detection, saving_settings());
    ASSERT_TRUE(boxes.has_value());
    EXPECT_TRUE(boxes->empty());
}

}  // namespace
}  // namespace kestrine
