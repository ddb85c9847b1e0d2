#include "detect/close/detect_35mm_strip.hpp"

#include "close_scenes.hpp"
#include "detect/close/dark_border_fit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

using testing::strip_raster;
using testing::StripScene;

std::optional<FormatResult> detect(const LumaRaster& raster,
                                   std::optional<PerforationPrior> prior = std::nullopt,
                                   std::vector<PerforationBand> bands = {}) {
    const DetectContext context(std::move(prior), std::move(bands), raster, 0.5, false);
    return detect_35mm_strip(context, 5.0);
}

// Two horizontal perforation rows whose inner lines are `span` of the
// 600-row height apart.
PerforationPrior horizontal_prior(double span, std::optional<double> base) {
    PerforationPrior prior;
    prior.base = base;
    prior.low = 60.0;
    prior.high = 60.0 + span * 600.0;
    prior.margin = 10.0;
    prior.scale_rows = 19.0;
    return prior;
}

TEST(Detect35mmStrip, APriorAcrossTheStripDecidesWithoutFallback) {
    // The strip scene is found by its dark borders, unless a horizontal prior
    // spanning 0.53 to 0.76 of the height claims the photo: then only its
    // film-base level counts, and an implausible one ends the search.
    PerforationPrior vertical = horizontal_prior(0.6, 0.97);
    vertical.vertical = true;
    struct Case {
        std::string name;
        std::optional<PerforationPrior> prior;
        bool found;
    };
    const Case cases[] = {
        {"no prior", std::nullopt, true},
        {"film base 0.97", horizontal_prior(0.6, 0.97), false},
        {"film base 0.3", horizontal_prior(0.6, 0.3), false},
        {"no film-base level", horizontal_prior(0.6, std::nullopt), false},
        {"vertical prior", vertical, true},
        {"rows 0.5 of the height apart", horizontal_prior(0.5, 0.97), true},
        {"rows 0.77 of the height apart", horizontal_prior(0.77, 0.97), true},
    };
    const LumaRaster raster = strip_raster(StripScene{});
    for (const Case& c : cases) {
        const std::optional<FormatResult> found = detect(raster, c.prior);
        ASSERT_EQ(found.has_value(), c.found) << c.name;
        if (found) {
            EXPECT_EQ(found->chosen.left, 109u) << c.name;
        }
    }
}

TEST(Detect35mmStrip, OnlyLandscapeRastersOfSomeSizeAreExamined) {
    // Each scene holds a frame that the dark-border fit finds on its own;
    // the detector's size and shape gate alone turns some away.
    StripScene small;  // 600 x 400, pitch 60: a 455 x 303 frame
    small.width = 600;
    small.height = 400;
    small.top_border = 40;
    small.bottom_border = 40;
    small.hole_first = 10;
    small.hole_pitch = 60;
    small.hole_length = 20;
    small.left = 72;
    small.right = 527;
    small.top = 48;
    small.bottom = 351;
    StripScene narrower = small;  // 599 x 400
    narrower.width = 599;
    StripScene square = StripScene{};  // 780 x 600: W / H = 1.3
    square.width = 780;
    square.left = 49;
    square.right = 731;
    struct Case {
        std::string name;
        StripScene scene;
        bool found;
    };
    const Case cases[] = {
        {"600 x 400", small, true},
        {"599 x 400", narrower, false},
        {"780 x 600", square, false},
    };
    for (const Case& c : cases) {
        const LumaRaster raster = strip_raster(c.scene);
        ASSERT_TRUE(fit_dark_border_strip(raster, 5.0).has_value()) << c.name;
        EXPECT_EQ(detect(raster).has_value(), c.found) << c.name;
    }
}

TEST(Detect35mmStrip, PerforationBandsInsideTheFrameDropIt) {
    const LumaRaster raster = strip_raster(StripScene{});
    // The holes under the top border lie outside the frame; a band through
    // the frame of a box covering 76 % of the width drops it.
    const std::optional<FormatResult> kept =
        detect(raster, std::nullopt, {PerforationBand{false, 60, 65, 90.0}});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->chosen.top, 72u);
    EXPECT_FALSE(detect(raster, std::nullopt, {PerforationBand{false, 200, 210, 90.0}}));
}

}  // namespace
}  // namespace kestrine
