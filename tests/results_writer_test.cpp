/*
 * Pins the exact JSON text of photo results, byte for byte, so a change in member order, number
 * format or escaping fails a comparison. Small results are built in memory and passed either to
 * the array writer, through a helper that returns its output as a string, or to the document
 * writer, which wraps the same array with a version. Rounding is checked on its own first, since
 * the writer cases hold values that are already short. No state is shared between the tests.
 */
#include "results_writer.hpp"

#include "json_writer.hpp"
#include "numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

// Starts from an empty string, so the returned text is the array writer's whole output, brackets
// included.
std::string array_text(const std::vector<PhotoResult>& results) {
    std::string out;
    write_results_array(out, results);
    return out;
}

// Sets just the two members that stand in every expected object. The rest keep their defaults, so
// a test switches on exactly the optional members it assigns.
PhotoResult result(std::string id, std::string status) {
    PhotoResult r;
    r.id = std::move(id);
    r.status = std::move(status);
    return r;
}

// Reported numbers are rounded by one multiplication, the half-away rounding
// and one division, then written in the shortest form; the text is what a
// caller sees.
TEST(ReportedRounding, RoundedValuesAndTheirText) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // The scaled value decides each row: 0.99995 at 4 decimals becomes 9999.5, rounds away from
    // zero to 10000 and comes back as 1.0. A negative value that rounds to nothing keeps its sign:
    // -0.0000004 at 6 decimals scales to -0.4 and is written as -0.0. Values that are not finite
    // come out as null, which keeps the output valid JSON.
    const Case cases[] = {
        {0.123456, 4, "0.1235"},
        {0.1234565, 6, "0.123457"},
        {-0.0000004, 6, "-0.0"},
        {100.0 / 1200.0, 6, "0.083333"},
        {-12.3456789, 6, "-12.345679"},
        {0.99995, 4, "1.0"},
        {0.00005, 4, "0.0001"},
        {-0.00005, 4, "-0.0001"},
        // 0.00015 * 10000 is 1.4999999999999998 in doubles: it rounds down.
        {0.00015, 4, "0.0001"},
        {0.0000005, 6, "1e-6"},
        {0.00000025, 6, "0.0"},
        {0.000004, 6, "4e-6"},
        {0.00001, 6, "0.00001"},
        {std::nan(""), 4, "null"},
        {inf, 6, "null"},
        {-inf, 4, "null"},
    };
    for (const Case& c : cases) {
        // A fresh string for each row, so the comparison sees one number's text alone.
        std::string text;
        json_write_real(text, round_decimals(c.value, c.decimals));
        EXPECT_EQ(text, c.text) << c.value << " to " << c.decimals;
    }
}

TEST(ResultsWriter, MembersInOrderAndAbsentOnesLeftOut) {
    PhotoResult failed = result("f", "failed");
    failed.reason = "Preview image does not exist";
    failed.reasonCode = "preview_missing";

    PhotoResult ok = result("k", "ok");
    ok.confidence = 0.5;
    ok.crop = NormalizedCrop{0.00001, 0.1, 1.0, 0.9, -0.5};

    PhotoResult unknown = result("n", "skipped");
    // A confidence that is set but not a number is written as null; one never set, as in the
    // failed result above, leaves no member at all. Readers can tell the two apart.
    unknown.confidence = std::nan("");
    unknown.reason = "r";
    unknown.reasonCode = "no_boundary";

    // The quote, backslash and tab need escapes, while the two UTF-8 bytes of the accented letter
    // must pass through unchanged.
    PhotoResult escaped = result("a\"b\\c\td\xc3\xa9", "skipped");

    PhotoResult no_ratio = result("x", "skipped");
    no_ratio.diagnostics.emplace();
    // The missing expected ratio is written as null instead of being left out, unlike the optional
    // members of the result itself. The empty edge list likewise stays, as [].
    no_ratio.diagnostics->aspectRepair = AspectRepair{false, "auto", std::nullopt, 1.5, 1.5,
                                                      {}, "none", "unknown_format"};
    // An engaged but empty list gives "candidates":[]; without this call the member would be
    // missing.
    no_ratio.candidates.emplace();

    struct Case {
        PhotoResult result;
        const char* text;
    };
    const Case cases[] = {
        {failed,
         R"({"id":"f","status":"failed","reason":"Preview image does not exist",)"
         R"("reasonCode":"preview_missing"})"},
        {ok,
         R"({"id":"k","status":"ok","confidence":0.5,)"
         R"("crop":{"left":0.00001,"top":0.1,"right":1.0,"bottom":0.9,"angleDegrees":-0.5}})"},
        {unknown,
         R"({"id":"n","status":"skipped","confidence":null,"reason":"r","reasonCode":"no_boundary"})"},
        {escaped, "{\"id\":\"a\\\"b\\\\c\\td\xc3\xa9\",\"status\":\"skipped\"}"},
        {no_ratio,
         R"({"id":"x","status":"skipped","diagnostics":{"engineVersion":"","format":"",)"
         R"("target":"","maskSafety":"","candidateCount":0,"evaluatedAngleCount":0,)"
         R"("scores":{"edge":0.0,"aspect":0.0,"area":0.0,"center":0.0,"symmetry":0.0,)"
         R"("texture":0.0,"insideOutsideContrast":0.0,"edgeSupport":0.0,)"
         R"("edgeContinuity":0.0,"stability":0.0},)"
         R"("aspectRepair":{"enabled":false,"format":"auto","expectedRatio":null,)"
         R"("beforeRatio":1.5,"afterRatio":1.5,"repairedEdges":[],"strategy":"none",)"
         R"("reason":"unknown_format"}},"candidates":[]})"},
    };
    for (const Case& c : cases) {
        // Each row is an array of one, so the brackets are added here and the rows hold the bare
        // object. The comma between results is covered by the document tests.
        EXPECT_EQ(array_text({c.result}), std::string("[") + c.text + "]") << c.text;
    }
}

TEST(ResultsDocument, EveryOptionalMemberPresent) {
    PhotoResult r = result("roll-01", "skipped");
    r.confidence = 0.84;
    r.crop = NormalizedCrop{0.05, 0.1, 0.95, 0.9, -0.25};
    r.reason = "Roll outlier: crop differs from median setup";
    r.reasonCode = "roll_outlier";

    // The reference points into the optional held by r, so the assignments below fill r itself; r
    // is copied into the list only after they are done.
    ResultDiagnostics& d = r.diagnostics.emplace();
    d.engineVersion = "kest-v0.5.0";
    d.format = "35mm";
    d.target = "inside_image";
    d.maskSafety = "nlp_safe";
    d.candidateCount = 37;
    d.evaluatedAngleCount = 9;
    // Distinct values so that a swapped member shows.
    d.scores = ResultScores{0.91, 0.8, 0.75, 0.6, 0.55, 0.5, 0.45, 0.4, 0.35, 0.3};
    // Initialised by position: the edge values run left, top, right, bottom, and the last pair is
    // x, then y. The uneven numbers show up a swapped side or axis.
    d.maskCleanup = MaskCleanup{"nlp_safe",
                                {"left", "bottom"},
                                EdgePixels{3, 0, 0, 5},
                                EdgeFractions{0.0025, 0.0, 0.0, 0.00625},
                                AxisPixels{12, 8}};
    d.aspectRepair = AspectRepair{true, "35mm", 1.5, 1.497, 1.5, {"right"},
                                  "shrink_opposite_edge", "ratio_within_tolerance"};
    // Small enough for exponent form: the text expects 4e-6, whereas 0.00001 in the second
    // candidate stays in plain decimals.
    d.roll = RollDiagnostics{0.000004};

    r.candidates = std::vector<CandidateBox>{
        {0.083333, 0.1, 0.9, 0.95, 1.0, 0.8123},
        {0.0, 0.00001, 1.0, 1.0, -0.5, 0.5},
    };

    // Follows the full result to show that nothing carries over: its object holds just the id,
    // status and the two reason members.
    PhotoResult failed = result("roll-02", "failed");
    failed.reason = "Internal engine error: boom";
    failed.reasonCode = "engine_error";

    const std::string expected =
        R"({"version":1,"results":[{"id":"roll-01","status":"skipped","confidence":0.84,)"
        R"("crop":{"left":0.05,"top":0.1,"right":0.95,"bottom":0.9,"angleDegrees":-0.25},)"
        R"("reason":"Roll outlier: crop differs from median setup","reasonCode":"roll_outlier",)"
        R"("diagnostics":{"engineVersion":"kest-v0.5.0","format":"35mm",)"
        R"("target":"inside_image","maskSafety":"nlp_safe","candidateCount":37,)"
        R"("evaluatedAngleCount":9,"scores":{"edge":0.91,"aspect":0.8,"area":0.75,)"
        R"("center":0.6,"symmetry":0.55,"texture":0.5,"insideOutsideContrast":0.45,)"
        R"("edgeSupport":0.4,"edgeContinuity":0.35,"stability":0.3},)"
        R"("maskCleanup":{"maskSafety":"nlp_safe","edges":["left","bottom"],)"
        R"("extraPixels":{"left":3,"top":0,"right":0,"bottom":5},)"
        R"("extraNormalized":{"left":0.0025,"top":0.0,"right":0.0,"bottom":0.00625},)"
        R"("maxExtraPixels":{"x":12,"y":8}},)"
        R"("aspectRepair":{"enabled":true,"format":"35mm","expectedRatio":1.5,)"
        R"("beforeRatio":1.497,"afterRatio":1.5,"repairedEdges":["right"],)"
        R"("strategy":"shrink_opposite_edge","reason":"ratio_within_tolerance"},)"
        R"("roll":{"distanceFromMedian":4e-6}},)"
        R"("candidates":[{"left":0.083333,"top":0.1,"right":0.9,"bottom":0.95,)"
        R"("angleDegrees":1.0,"confidence":0.8123},)"
        R"({"left":0.0,"top":0.00001,"right":1.0,"bottom":1.0,"angleDegrees":-0.5,)"
        R"("confidence":0.5}]},)"
        R"({"id":"roll-02","status":"failed","reason":"Internal engine error: boom",)"
        R"("reasonCode":"engine_error"}]})";
    EXPECT_EQ(results_document({r, failed}), expected);
}

TEST(ResultsDocument, EveryOptionalMemberAbsent) {
    // Diagnostics present but without their own optional members, and a
    // present, empty candidate list.
    PhotoResult with_diagnostics = result("b", "ok");
    // Counts and scores are left unset and must still appear as zeros, while the mask cleanup,
    // aspect repair and roll members vanish from the text.
    ResultDiagnostics& d = with_diagnostics.diagnostics.emplace();
    d.engineVersion = "kest-v0.5.0";
    d.format = "auto";
    d.target = "rebate";
    d.maskSafety = "minimal";
    with_diagnostics.candidates.emplace();

    const std::string expected =
        R"({"version":1,"results":[{"id":"a","status":"ok"},)"
        R"({"id":"b","status":"ok","diagnostics":{"engineVersion":"kest-v0.5.0",)"
        R"("format":"auto","target":"rebate","maskSafety":"minimal","candidateCount":0,)"
        R"("evaluatedAngleCount":0,"scores":{"edge":0.0,"aspect":0.0,"area":0.0,)"
        R"("center":0.0,"symmetry":0.0,"texture":0.0,"insideOutsideContrast":0.0,)"
        R"("edgeSupport":0.0,"edgeContinuity":0.0,"stability":0.0}},"candidates":[]}]})";
    EXPECT_EQ(results_document({result("a", "ok"), with_diagnostics}), expected);
}

TEST(ResultsDocument, EmptyResultList) {
    // With no results the array is still written, as [], so a reader finds the member in an empty
    // document too.
    EXPECT_EQ(results_document({}), R"({"version":1,"results":[]})");
}

}  // namespace
}  // namespace kestrine
