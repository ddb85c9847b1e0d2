/*
 * Checks what detection reports for one image file, from decoding to the finished record. Some
 * tests write an image to a scratch directory, run detect_photo on it and look at the returned
 * record or error and at the SVG overlay. The others call single steps with hand-made input:
 * white_level on one-row rasters, frame_caption on a fixed candidate, and found_detection on a
 * filled FormatResult and RefinedFrame. The candidate helper feeds both the caption and the record
 * tests, so changing its values changes the expected caption.
 */
#include "detect/detection/detect_photo.hpp"

#include "detect/io/image_fixtures.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrine {
namespace {

using testing::ScratchDir;

DetectSettings settings_for(const std::optional<std::string>& debug_path = std::nullopt) {
    DetectSettings s;
    s.format = "auto";
    s.target = "inside_image";
    s.minConfidence = 0.5;
    s.maxRotationDegrees = 3.0;
    s.debugPath = debug_path;
    return s;
}

// The record for "nothing found" is still complete: the crop covers the whole image at angle 0,
// confidence and counters are zero, and both refinement optionals stay unset rather than holding
// default values.
void expect_nothing_found(const PhotoDetection& d, std::uint64_t width, std::uint64_t height) {
    EXPECT_EQ(d.reason, "No plausible film frame boundary found");
    EXPECT_EQ(d.reason_code, "no_boundary");
    EXPECT_EQ(d.candidate.state, kStateNone);
    EXPECT_EQ(d.confidence, 0.0);
    EXPECT_EQ(d.crop.left, 0.0);
    EXPECT_EQ(d.crop.top, 0.0);
    EXPECT_EQ(d.crop.right, 1.0);
    EXPECT_EQ(d.crop.bottom, 1.0);
    EXPECT_EQ(d.crop.angleDegrees, 0.0);
    EXPECT_TRUE(d.candidates.empty());
    EXPECT_FALSE(d.mask_cleanup.has_value());
    EXPECT_FALSE(d.aspect_repair.has_value());
    EXPECT_EQ(d.candidate_count, 0u);
    EXPECT_EQ(d.evaluated_angle_count, 0u);
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
}

// A featureless preview holds no frame; its record carries the size of the
// working raster, not of the preview.
TEST(DetectPhoto, FeaturelessPreviewIsNothingFoundAtRasterSize) {
    ScratchDir dir;
    const std::string path = dir.file("flat.PNG");
    // The width is odd, and the expected raster is 600 wide, not 601: half of 1201 is 600.5 and
    // the half pixel is dropped. The upper-case extension must not keep the file from being
    // decoded.
    testing::write_grey_png(path, 1201, 800, [](auto, auto) { return 128; });
    Expected<PhotoDetection> d = detect_photo(path, "flat", settings_for());
    ASSERT_TRUE(d.ok()) << d.error().joined();
    expect_nothing_found(*d, 600, 400);
}

TEST(DetectPhoto, OverlayIsWrittenForADecodedPhotoWithoutFrame) {
    ScratchDir dir;
    const std::string path = dir.file("flat.jpg");
    testing::write_jpeg(path, 64, 48, 1, std::vector<std::uint8_t>(64 * 48, 90));
    const std::string overlays = dir.file("overlays/nested");
    // The space, the slash and the hash each become an underscore in the overlay's file name, so
    // the slash cannot add a directory level. Nothing in this test creates overlays/nested; the
    // overlay step has to.
    Expected<PhotoDetection> d = detect_photo(path, "roll 1/frame#3", settings_for(overlays));
    ASSERT_TRUE(d.ok()) << d.error().joined();
    const std::vector<std::uint8_t> svg = testing::read_bytes(overlays + "/roll_1_frame_3.svg");
    const std::string text(svg.begin(), svg.end());
    EXPECT_NE(text.find("width=\"64\" height=\"48\""), std::string::npos);
    EXPECT_NE(text.find(">No plausible film frame boundary found</text>"), std::string::npos);
}

TEST(DetectPhoto, DecodingFailuresAreErrorsAndWriteNoOverlay) {
    ScratchDir dir;
    const std::string notes = dir.file("notes.txt");
    // PNG data under a .txt name: the contents alone do not get a file decoded.
    testing::write_grey_png(notes, 8, 8, [](auto, auto) { return 1; });
    const std::string overlays = dir.file("overlays");
    for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
             {notes, "failed to decode image: "}, {dir.file("gone.png"), "failed to open image: "}}) {
        Expected<PhotoDetection> d = detect_photo(path, "x", settings_for(overlays));
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error().message, message + path);
    }
    EXPECT_FALSE(std::filesystem::exists(overlays));
}

TEST(DetectPhoto, WhiteLevelFollowsTheBrightestSamplesWithinBounds) {
    const auto raster = [](std::vector<double> samples) {
        LumaRaster r;
        r.width = samples.size();
        r.height = 1;
        r.samples.assign(samples.begin(), samples.end());
        return r;
    };
    // The level is the high quantile less 0.06, held between 0.7 and 0.9: 1.0 gives 0.94 and is
    // cut to 0.9, 0.0 is raised to 0.7, and 0.8 gives 0.74.
    EXPECT_EQ(white_level(raster(std::vector<double>(100, 1.0))), 0.9);
    EXPECT_EQ(white_level(raster(std::vector<double>(100, 0.0))), 0.7);
    EXPECT_DOUBLE_EQ(white_level(raster(std::vector<double>(100, 0.8))), 0.74);
    // 2001 samples: the 0.999 quantile is the element of rank 1998, so two
    // bright outliers above it do not count.
    std::vector<double> samples(2001, 0.2);
    // Sorted, ranks 1998, 1999 and 2000 hold 0.78, 0.88 and 0.98. The quantile 0.999 x 2000 = 1998
    // picks 0.78, and less 0.06 that is 0.72.
    for (int i = 0; i < 3; ++i) samples[i * 700] = 0.78 + 0.1 * i;  // 0.78, 0.88, 0.98
    EXPECT_DOUBLE_EQ(white_level(raster(samples)), 0.72);
}

FrameCandidate candidate(double confidence, std::uint8_t state) {
    // The angle -1.255 is exactly -1.25499999999999989..., so "-1.25".
    FrameCandidate c = test_support::frame_box(10, 20, 110, 90, -1.255, confidence, state);
    c.edge = 0.5;
    c.aspect = 0.125;  // a tie in decimal, below it in binary: "0.12"
    c.center = 1.0;
    c.area = 0.333;
    c.texture = 0.0;
    c.symmetry = 0.996;
    c.inside_outside_contrast = 0.42;
    // 0.875 is exact in binary, a true tie, and prints as 0.88, while 0.125 prints as 0.12: ties
    // go to the even last digit.
    c.edge_support = 0.875;
    c.edge_continuity = 0.6;
    c.stability = 0.7;
    return c;
}

TEST(DetectPhoto, CaptionDescribesTheCandidateAsDetected) {
    // Stability is set in the candidate but has no place in the caption. The symmetry of 0.996
    // rounds up to 1.00.
    EXPECT_EQ(frame_caption(candidate(0.915, kStateAccepted)),
              "confidence 0.92 angle -1.25 edge 0.50 aspect 0.12 center 1.00 area 0.33 texture 0.00 "
              "symmetry 1.00 inside/outside 0.42 support 0.88 continuity 0.60");
}

TEST(DetectPhoto, FoundRecordReasonAndCode) {
    struct Case {
        std::string name;
        double confidence;
        std::uint8_t state;
        double min_confidence;
        std::string reason_prefix;
        std::string code;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The state is judged before the confidence, so 0.99 without acceptance is still
    // boundary_unverified. A confidence equal to the minimum is enough. A NaN makes any "less
    // than" test false, so a plain "confidence < minimum" would let it through; the record must
    // call it low confidence instead.
    const std::vector<Case> cases = {
        {"not accepted, confident", 0.99, kStateNotAccepted, 0.5, "Unverified or incomplete frame boundary: ",
         "boundary_unverified"},
        {"not accepted, below minimum", 0.2, kStateNotAccepted, 0.5,
         "Unverified or incomplete frame boundary: ", "boundary_unverified"},
        {"accepted, below minimum", 0.91, kStateAccepted, 0.95, "Low confidence: ", "low_confidence"},
        {"accepted, exactly the minimum", 0.95, kStateAccepted, 0.95, "", ""},
        {"accepted, above minimum", 0.96, kStateAccepted, 0.95, "", ""},
        {"accepted, not a number", nan, kStateAccepted, 0.5, "Low confidence: ", "low_confidence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatResult result;
        result.chosen = candidate(c.confidence, c.state);
        PhotoDetection d = found_detection(result, RefinedFrame{}, c.min_confidence, 1200, 800);
        EXPECT_EQ(d.reason, c.reason_prefix + frame_caption(result.chosen));
        EXPECT_EQ(d.reason_code, c.code);
        EXPECT_EQ(d.candidate.state, c.state);
    }
}

TEST(DetectPhoto, FoundRecordCarriesTheResultAndTheRefinement) {
    FormatResult result;
    result.chosen = candidate(0.8, kStateAccepted);
    FrameCandidate other = candidate(0.6, kStateAccepted);
    other.left = 12;
    result.candidates = {result.chosen, other};
    // The count is larger than the list, so the record has to copy it and not take the list's
    // size.
    result.candidate_count = 37;
    result.evaluated_angle_count = 9;
    RefinedFrame refined;
    // At a width of 1000 this crop starts at column 100 while the detected box starts at 10, so a
    // record that mixed up the two would show it.
    refined.crop = NormalizedCrop{0.1, 0.2, 0.9, 0.8, -1.255};
    refined.mask_cleanup.maskSafety = "nlp_safe";
    refined.mask_cleanup.edges = {"top"};
    refined.aspect_repair.strategy = "none";
    refined.aspect_repair.reason = "ratio_within_tolerance";

    PhotoDetection d = found_detection(result, refined, 0.5, 1000, 500);
    EXPECT_EQ(d.confidence, 0.8);
    EXPECT_EQ(d.candidate.left, 10u);
    EXPECT_EQ(d.candidate.right, 110u);  // the box as detected, not the crop
    ASSERT_EQ(d.candidates.size(), 2u);
    EXPECT_EQ(d.candidates[1].left, 12u);
    EXPECT_EQ(d.candidate_count, 37u);
    EXPECT_EQ(d.evaluated_angle_count, 9u);
    EXPECT_EQ(d.crop.left, 0.1);
    EXPECT_EQ(d.crop.bottom, 0.8);
    EXPECT_EQ(d.crop.angleDegrees, -1.255);
    ASSERT_TRUE(d.mask_cleanup.has_value());
    EXPECT_EQ(d.mask_cleanup->maskSafety, "nlp_safe");
    EXPECT_EQ(d.mask_cleanup->edges, std::vector<std::string>{"top"});
    ASSERT_TRUE(d.aspect_repair.has_value());
    EXPECT_EQ(d.aspect_repair->reason, "ratio_within_tolerance");
    EXPECT_EQ(d.width, 1000u);
    EXPECT_EQ(d.height, 500u);
}

}  // namespace
}  // namespace kestrine
