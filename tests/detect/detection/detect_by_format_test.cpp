#include "detect/detection/detect_by_format.hpp"

#include "detect/close/acceptance_fixtures.hpp"
#include "detect/close/close_scenes.hpp"
#include "detect/close/detect_35mm_strip.hpp"
#include "detect/detection/retry_pass.hpp"
#include "detect/scoring/edge_support.hpp"
#include "detect/squares/detect_square_frame.hpp"
#include "detect/squares/square_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::accepted_box;
using testing::draw_square_scene;
using testing::flat_raster;
using testing::paint;
using testing::scene_context;
using testing::SquareScene;
using testing::strip_raster;
using testing::StripScene;

// The square scene with bright spots in column 88, just outside the frame's
// left gap: the square search still accepts the frame, but the holder-window
// test would withdraw it (the column is black and white over its height).
SquareScene square_with_white_beside() {
    SquareScene s;
    s.overlay = [](std::int64_t x, std::int64_t y) -> std::optional<double> {
        if (x >= 86 && x < 90 && y > 40 && y < 480 && (y / 20) % 3 == 0) return 0.95;
        return std::nullopt;
    };
    return s;
}

// Further bright gaps 1.45 frame heights apart: the square search finds the
// frame but doubts that the strip holds square frames.
SquareScene square_doubted() {
    SquareScene s;
    s.overlay = [](std::int64_t x, std::int64_t) -> std::optional<double> {
        if ((x >= 16 && x < 25) || (x >= 749 && x < 758)) return 0.97;
        return std::nullopt;
    };
    return s;
}

void expect_same_candidate(const FrameCandidate& got, const FrameCandidate& want) {
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
    EXPECT_EQ(got.angle, want.angle);
    EXPECT_EQ(got.confidence, want.confidence);
    EXPECT_EQ(got.aspect, want.aspect);
    EXPECT_EQ(got.stability, want.stability);
    EXPECT_EQ(got.state, want.state);
}

void expect_same_result(const std::optional<FormatResult>& got,
                        const std::optional<FormatResult>& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) return;
    expect_same_candidate(got->chosen, want->chosen);
    ASSERT_EQ(got->candidates.size(), want->candidates.size());
    for (std::size_t i = 0; i < want->candidates.size(); ++i) {
        expect_same_candidate(got->candidates[i], want->candidates[i]);
    }
    EXPECT_EQ(got->candidate_count, want->candidate_count);
    EXPECT_EQ(got->evaluated_angle_count, want->evaluated_angle_count);
}

enum class Expect { SquareSearch, StripSearch, Search };

// Each case runs the dispatch on a fresh context and compares its answer
// with what the detector it should have taken returns on its own; a branch
// that reaches the multi-format search answers with the retry pass over the
// one format, judged by the format's acceptance tests.
TEST(DetectByFormat, RunsTheDetectorsOfTheFormatInTheirOrder) {
    struct Case {
        const char* name;
        LumaRaster raster;
        std::string format;
        double max_rotation;
        Expect expect;
        std::uint8_t state;  // of the chosen frame, when one is expected
    };
    const LumaRaster white_beside = draw_square_scene(square_with_white_beside());
    const LumaRaster doubted = draw_square_scene(square_doubted());
    const LumaRaster strip = strip_raster(StripScene{});
    const std::vector<Case> cases = {
        // Results of the dedicated detectors are never tested, not even when
        // a test would withdraw them.
        {"6x6: the square search", white_beside, "6x6", 3.0, Expect::SquareSearch,
         kStateAccepted},
        {"6x6: a doubted square as it is", doubted, "6x6", 3.0, Expect::SquareSearch,
         kStateNotAccepted},
        {"6x6: no square, the retry pass", strip, "6x6", 3.0, Expect::Search, 0},
        {"35mm: the close fit", strip, "35mm", 3.0, Expect::StripSearch, kStateAccepted},
        {"35mm: no close fit, the retry pass", white_beside, "35mm", 3.0, Expect::Search, 0},
        {"auto: an accepted square first", white_beside, "auto", 10.0, Expect::SquareSearch,
         kStateAccepted},
        {"auto: a doubted square without a close fit", doubted, "auto", 10.0,
         Expect::SquareSearch, kStateNotAccepted},
        {"auto: the close fit without a square", strip, "auto", 10.0, Expect::StripSearch,
         kStateAccepted},
        // The text is compared exactly: anything else runs the search alone.
        {"6X6", white_beside, "6X6", 3.0, Expect::Search, 0},
        {"6x6 with a trailing space", white_beside, "6x6 ", 3.0, Expect::Search, 0},
        {"35MM", strip, "35MM", 3.0, Expect::Search, 0},
        {"AUTO", white_beside, "AUTO", 10.0, Expect::Search, 0},
        {"half_frame", strip, "half_frame", 3.0, Expect::Search, 0},
        {"the empty text", strip, "", 3.0, Expect::Search, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DetectContext context = scene_context(c.raster);
        const std::optional<FormatResult> got =
            detect_by_format(context, c.format, format_spec(c.format), c.max_rotation);
        std::optional<FormatResult> want;
        if (c.expect == Expect::SquareSearch) {
            want = detect_square_frame(scene_context(c.raster), c.max_rotation);
            ASSERT_TRUE(want.has_value());
        } else if (c.expect == Expect::StripSearch) {
            want = detect_35mm_strip(scene_context(c.raster), c.max_rotation);
            ASSERT_TRUE(want.has_value());
        } else {
            const FormatSpec spec = format_spec(c.format);
            want = detect_with_retry(scene_context(c.raster), std::span<const FormatSpec>(&spec, 1),
                                     false, c.max_rotation)
                       .front();
            if (want) check_search_result(c.raster, c.format, *want);
        }
        expect_same_result(got, want);
        if (c.expect != Expect::Search) {
            EXPECT_EQ(want->chosen.state, c.state);
        }
        // Only the quick pass sets the limit, and a frame found by either
        // detector ends "auto" before it.
        EXPECT_EQ(context.quick_angle_limit.get(), nullptr);
    }
}

// Without a frame from either detector, "auto" runs the quick pass when the
// rotation limit is at least 5 degrees either way; the pass leaves its
// narrow limit set for the full pass and the rest of the photo.
TEST(DetectByFormat, AutoRunsTheQuickPassFromFiveDegrees) {
    struct Case {
        double max_rotation;
        bool quick;
    };
    const Case cases[] = {
        {4.99, false},
        {-4.99, false},
        {5.0, true},
        {-5.0, true},
        {45.0, true},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    LumaRaster raster = flat_raster(600, 400, 0.5);
    paint(raster, 100, 80, 500, 320, 0.3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_rotation);
        const DetectContext context = scene_context(raster);
        detect_by_format(context, "auto", format_spec("auto"), c.max_rotation);
        const double* limit = context.quick_angle_limit.get();
        ASSERT_EQ(limit != nullptr, c.quick);
        if (limit) {
            EXPECT_EQ(*limit, 2.0);
        }
    }
    // Named formats never run the quick pass.
    for (const char* format : {"6x6", "35mm", "6x7", "Auto"}) {
        SCOPED_TRACE(format);
        const DetectContext context = scene_context(raster);
        detect_by_format(context, format, format_spec(format), 10.0);
        EXPECT_EQ(context.quick_angle_limit.get(), nullptr);
    }
}

TEST(DetectByFormat, AutoSearchesFiveFormatsWithoutBandsAndTwoWithAny) {
    const auto same = [](const FormatSpec& a, const FormatSpec& b) {
        return a.ratios.data() == b.ratios.data() && a.ratios.size() == b.ratios.size() &&
               a.area_norm == b.area_norm;
    };
    const LumaRaster raster = flat_raster(64, 48, 0.5);
    struct Case {
        std::vector<PerforationBand> bands;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {{}, {"35mm", "6x6", "6x4.5", "6x7", "6x8"}},
        {{PerforationBand{false, 2, 6, 9.0}}, {"35mm", "half_frame"}},
        {{PerforationBand{false, 2, 6, 9.0}, PerforationBand{true, 3, 7, 9.0}},
         {"35mm", "half_frame"}},
    };
    for (const Case& c : cases) {
        const DetectContext context = scene_context(raster, c.bands);
        const std::vector<FormatSpec> formats = auto_formats(context);
        ASSERT_EQ(formats.size(), c.names.size());
        for (std::size_t i = 0; i < formats.size(); ++i) {
            EXPECT_TRUE(same(formats[i], format_spec(c.names[i]))) << c.names[i];
        }
    }
}

// A 600 x 400 raster, 0.8 around the box and 0.2 inside it, drawn so that
// the view turned by `angle` shows the box upright. Optionally the six
// columns (or rows) just outside one edge (left, right, top, bottom) are
// only `weak_step` brighter than the inside.
LumaRaster quick_scene(const FrameCandidate& box, double angle, int weak_edge = -1,
                       double weak_step = 0.0) {
    SquareScene s;
    s.width = 600;
    s.height = 400;
    s.angle = angle;
    s.overlay = [=](std::int64_t x, std::int64_t y) -> std::optional<double> {
        const auto l = std::int64_t(box.left), t = std::int64_t(box.top);
        const auto r = std::int64_t(box.right), b = std::int64_t(box.bottom);
        const bool rows = y >= t && y < b, columns = x >= l && x < r;
        if (rows && columns) return 0.2;
        const bool weak = (weak_edge == 0 && rows && x >= l - 6 && x < l) ||
                          (weak_edge == 1 && rows && x >= r && x < r + 6) ||
                          (weak_edge == 2 && columns && y >= t - 6 && y < t) ||
                          (weak_edge == 3 && columns && y >= b && y < b + 6);
        return weak ? 0.2 + weak_step : 0.8;
    };
    return draw_square_scene(s);
}

FormatResult quick_result(FrameCandidate c) {
    FormatResult r;
    r.candidates = {c};
    r.chosen = c;
    r.candidate_count = 1;
    r.evaluated_angle_count = 1;
    return r;
}

TEST(DetectByFormat, QuickResultMustBeAClearlyGoodLargeThreeToTwoFrame) {
    // 450 x 300: exactly 3/4 of the raster's width and height.
    const FrameCandidate base = [] {
        FrameCandidate c = accepted_box(75, 50, 525, 350);
        c.confidence = 0.85;
        return c;
    }();
    const auto with = [&](auto change) {
        FrameCandidate c = base;
        change(c);
        return c;
    };
    struct Case {
        const char* name;
        FrameCandidate box;
        LumaRaster raster;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"at every limit", base, quick_scene(base, 0.0), true},
        {"not accepted", with([](auto& c) { c.state = kStateNotAccepted; }),
         quick_scene(base, 0.0), false},
        {"confidence 0.849", with([](auto& c) { c.confidence = 0.849; }), quick_scene(base, 0.0),
         false},
        {"confidence not a number",
         with([](auto& c) { c.confidence = std::numeric_limits<double>::quiet_NaN(); }),
         quick_scene(base, 0.0), false},
        {"tilted by 1 degree", with([](auto& c) { c.angle = 1.0; }), quick_scene(base, 1.0), true},
        {"tilted by -1 degree", with([](auto& c) { c.angle = -1.0; }), quick_scene(base, -1.0),
         true},
        {"tilted by 1.01 degrees", with([](auto& c) { c.angle = 1.01; }),
         quick_scene(base, 1.01), false},
        {"a pixel narrower than 3/4", with([](auto& c) { c.right = 524; }),
         quick_scene(with([](auto& c) { c.right = 524; }), 0.0), false},
        {"a pixel lower than 3/4", with([](auto& c) { c.bottom = 349; }),
         quick_scene(with([](auto& c) { c.bottom = 349; }), 0.0), false},
        // 461 / 300 is 2.44 % wider than 3:2, 462 / 300 2.67 %.
        {"2.44 % off 3:2", with([](auto& c) { c.right = 536; }),
         quick_scene(with([](auto& c) { c.right = 536; }), 0.0), true},
        {"2.67 % off 3:2", with([](auto& c) { c.right = 537; }),
         quick_scene(with([](auto& c) { c.right = 537; }), 0.0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quick_result_taken(c.raster, quick_result(c.box)), c.taken) << c.name;
    }

    // Each edge in turn steps by 0.017 (support 0.425) or 0.019 (0.475).
    for (int edge = 0; edge < 4; ++edge) {
        for (const double step : {0.017, 0.019}) {
            SCOPED_TRACE(::testing::Message() << "edge " << edge << " step " << step);
            const LumaRaster raster = quick_scene(base, 0.0, edge, step);
            const EdgeSupports supports =
                edge_step_support(raster, base.left, base.top, base.right, base.bottom, 0.0);
            ASSERT_NEAR(supports[std::size_t(edge)], step / 0.04, 1e-9);
            EXPECT_EQ(quick_result_taken(raster, quick_result(base)), step > 0.018);
        }
    }
}

// A box filling 90 % of a bright raster whose top edge holds a band just as
// bright as the border: a darker band above it marks the scanner bed, not
// the frame's edge, once it is 0.09 below the border level.
TEST(DetectByFormat, QuickResultStoppedByADarkSurroundIsNotTaken) {
    FrameCandidate box = accepted_box(30, 20, 570, 380);
    box.confidence = 0.95;
    for (const double above : {0.6, 0.75}) {
        SCOPED_TRACE(above);
        LumaRaster raster = flat_raster(600, 400, 0.8);
        paint(raster, 0, 0, 600, 20, above);
        paint(raster, 30, 30, 570, 380, 0.2);
        EXPECT_EQ(quick_result_taken(raster, quick_result(box)), above > 0.71);
    }
}

// Which tests judge a result of the generic search depends on the format
// text, compared exactly. Each scene trips exactly one of the three tests
// on its box.
TEST(DetectByFormat, SearchResultsFaceTheTestsOfTheirFormat) {
    struct Scene {
        const char* name;
        LumaRaster raster;
        FrameCandidate box;
        std::vector<std::string> withdrawing;
    };
    // Black and white beside a near-square box: the holder-window test.
    const Scene white_beside{"holder window", draw_square_scene(square_with_white_beside()),
                             accepted_box(100, 7, 600, 505), {"6x6", "auto"}};
    // A dark band above a box filling the bright raster: the dark-surround
    // test.
    LumaRaster surround = flat_raster(200, 100, 0.8);
    paint(surround, 0, 0, 200, 8, 0.7);
    const Scene dark_above{"dark surround", surround, accepted_box(10, 8, 190, 92),
                           {"35mm", "auto"}};
    // A box that reaches a black border column while the other borders are
    // bright: the 35 mm geometry check.
    LumaRaster margins = flat_raster(400, 284, 0.8);
    paint(margins, 0, 0, 1, 284, 0.1);
    const Scene black_margin{"dark margin", margins, accepted_box(0, 2, 398, 282),
                             {"35mm", "auto"}};

    const std::vector<std::string> formats = {"6x6",  "35mm", "auto", "6X6",        "35MM",
                                              "Auto", "auto ", "6x7", "half_frame", ""};
    for (const Scene& scene : {white_beside, dark_above, black_margin}) {
        for (const std::string& format : formats) {
            SCOPED_TRACE(::testing::Message() << scene.name << ", format \"" << format << "\"");
            const bool withdrawn =
                std::find(scene.withdrawing.begin(), scene.withdrawing.end(), format) !=
                scene.withdrawing.end();
            FormatResult result = quick_result(scene.box);
            check_search_result(scene.raster, format, result);
            EXPECT_EQ(result.chosen.state, withdrawn ? kStateNotAccepted : kStateAccepted);
            // Withdrawing changes the chosen frame only.
            EXPECT_EQ(result.candidates[0].state, kStateAccepted);
            expect_same_candidate(result.candidates[0], scene.box);

            // A frame that was never accepted is not accepted by the tests.
            FormatResult doubted = quick_result(scene.box);
            doubted.chosen.state = kStateNotAccepted;
            check_search_result(scene.raster, format, doubted);
            EXPECT_EQ(doubted.chosen.state, kStateNotAccepted);
        }
    }
}

}  // namespace
}  // namespace kestrine
