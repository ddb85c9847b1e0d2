#include "detect/refinement/band_peeling.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/refinement/refine_frame.hpp"
#include "detect/scoring/rotate_raster.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrine {

void PrintTo(const PeelSizes& s, std::ostream* os) {
    *os << "{band " << s.band << ", step " << s.step << ", cap " << s.cap << ", look " << s.look
        << "}";
}

namespace {

constexpr double kMask = 0.05;
constexpr double kPicture = 0.6;
constexpr std::uint64_t kW = 1200;
constexpr std::uint64_t kH = 800;

FrameCandidate chosen_box(std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b,
                          double angle = 0.0) {
    return test_support::frame_box(l, t, r, b, angle);
}

// A 1000 x 600 chosen box in a 1200 x 800 raster; with "nlp_safe" the 2 %
// inset leaves the pre-peel box (120, 112, 1080, 688).
const FrameCandidate kChosen = chosen_box(100, 100, 1100, 700);
const CropBox kPrePeel{120, 112, 1080, 688};

// Flat picture with mask everywhere outside the columns [x0, x1) and the
// rows [y0, y1).
LumaRaster masked(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1) {
    LumaRaster r;
    r.width = kW;
    r.height = kH;
    r.samples.resize(kW * kH);
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < kW; ++x) {
            const bool picture = x >= x0 && x < x1 && y >= y0 && y < y1;
            r.samples[x + kW * y] = picture ? kPicture : kMask;
        }
    }
    return r;
}

// Mask reaching 300 columns into the box on the left, far past any cap.
LumaRaster deep_left_mask() { return masked(400, 0, kW, kH); }

DetectSettings settings(std::string safety, std::string target = "inside_image",
                        std::optional<std::string> mode = std::nullopt) {
    DetectSettings s;
    s.format = "35mm";
    s.target = std::move(target);
    s.maskSafety = std::move(safety);
    s.insetMode = std::move(mode);
    return s;
}

void expect_extras(const MaskCleanup& m, const EdgePixels& px) {
    EXPECT_EQ(m.extraPixels.left, px.left);
    EXPECT_EQ(m.extraPixels.top, px.top);
    EXPECT_EQ(m.extraPixels.right, px.right);
    EXPECT_EQ(m.extraPixels.bottom, px.bottom);
}

TEST(PeelSizes, BandStepCapAndLookFromTheChosenBox) {
    struct Case {
        const char* name;
        FrameCandidate chosen;
        const char* safety;
        PeelSizes x, y;
    };
    const Case cases[] = {
        // Steps of 12.5 and 7.5 round up; the look distance is the larger of
        // three bands and six steps.
        {"nlp_safe", kChosen, "nlp_safe", {25, 13, 80, 78}, {15, 8, 48, 48}},
        {"aggressive", kChosen, "aggressive", {30, 15, 120, 90}, {18, 9, 72, 54}},
        {"minimal never peels", kChosen, "minimal", {25, 13, 0, 78}, {15, 8, 0, 48}},
        {"unknown value is minimal", kChosen, "NLP_SAFE", {25, 13, 0, 78}, {15, 8, 0, 48}},
        // 2.5 rounds up to a band of 3; 1.5 and 2 are below 3 and give 2.
        {"100 wide", chosen_box(0, 0, 100, 80), "nlp_safe", {3, 1, 8, 9}, {2, 1, 6, 6}},
        {"60 wide", chosen_box(0, 0, 60, 60), "nlp_safe", {2, 1, 5, 6}, {2, 1, 5, 6}},
        {"empty box counts as one pixel", chosen_box(50, 50, 50, 40), "aggressive",
         {2, 1, 0, 6}, {2, 1, 0, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeelAxes s = peel_sizes(c.chosen, c.safety);
        EXPECT_EQ(s.x, c.x);
        EXPECT_EQ(s.y, c.y);
    }
}

// Mask 300 columns deep: every band on the left is mask, so the edge moves
// 13 px six times and the seventh move is cut to the 2 px left of the cap.
TEST(PeelMaskBands, LastMoveIsCutToTheCap) {
    const BandPeeling p =
        peel_mask_bands(kPrePeel, kChosen, deep_left_mask(), settings("nlp_safe"));
    EXPECT_EQ(p.box, (CropBox{200, 112, 1080, 688}));
    EXPECT_FALSE(p.turned_raster.has_value());
    const MaskCleanup& m = p.mask_cleanup;
    EXPECT_EQ(m.maskSafety, "nlp_safe");
    EXPECT_EQ(m.edges, std::vector<std::string>{"left"});
    expect_extras(m, {80, 0, 0, 0});
    // 80 / 1200, to 6 decimals.
    EXPECT_EQ(m.extraNormalized.left, 0.066667);
    EXPECT_EQ(m.extraNormalized.top, 0.0);
    EXPECT_EQ(m.maxExtraPixels.x, 80u);
    EXPECT_EQ(m.maxExtraPixels.y, 48u);
}

// Mask 50 px into the box at the left and right, 30 px at the top and
// bottom. The strips are read every 6th pixel, so an edge goes on while the
// sparse band is mostly mask and stops on the first band that is mostly
// picture: two steps on each edge, ending a little inside the picture.
// The edges are peeled left, right, top, bottom but listed left, top,
// right, bottom.
TEST(PeelMaskBands, EachEdgeStopsWhereThePictureBegins) {
    const BandPeeling p = peel_mask_bands(kPrePeel, kChosen, masked(150, 130, 1050, 670),
                                          settings("nlp_safe"));
    EXPECT_EQ(p.box, (CropBox{146, 128, 1054, 672}));
    const MaskCleanup& m = p.mask_cleanup;
    EXPECT_EQ(m.edges, (std::vector<std::string>{"left", "top", "right", "bottom"}));
    expect_extras(m, {26, 16, 26, 16});
    EXPECT_EQ(m.extraNormalized.left, 0.021667);
    EXPECT_EQ(m.extraNormalized.top, 0.02);
    EXPECT_EQ(m.extraNormalized.right, 0.021667);
    EXPECT_EQ(m.extraNormalized.bottom, 0.02);
}

// At a non-zero angle the chosen box is axis-aligned only in the raster
// turned by that angle; the bands are judged there, and that copy is handed
// on for the crop and the aspect repair.
TEST(PeelMaskBands, TiltedBoxIsPeeledInTheTurnedRaster) {
    const LumaRaster raster = masked(150, 130, 1050, 670);
    const double angle = 3.0;
    const BandPeeling tilted =
        peel_mask_bands(kPrePeel, chosen_box(100, 100, 1100, 700, angle), raster,
                        settings("nlp_safe"));
    ASSERT_TRUE(tilted.turned_raster.has_value());
    const LumaRaster turned = rotate_raster(raster, angle, border_median(raster));
    EXPECT_EQ(tilted.turned_raster->samples, turned.samples);

    const BandPeeling upright = peel_mask_bands(kPrePeel, kChosen, turned, settings("nlp_safe"));
    EXPECT_EQ(tilted.box, upright.box);
    EXPECT_EQ(tilted.mask_cleanup.edges, upright.mask_cleanup.edges);
    // The turn matters: the unturned raster peels differently.
    EXPECT_NE(tilted.box, (CropBox{146, 128, 1054, 672}));
}

TEST(PeelMaskBands, WhenItDoesNotPeel) {
    struct Case {
        const char* name;
        DetectSettings s;
        CropBox pre_peel;
        std::uint64_t cap_x, cap_y;
        std::uint64_t left_moved;
    };
    const Case cases[] = {
        {"minimal", settings("minimal"), kPrePeel, 0, 0, 0},
        {"nlp_safe, other target", settings("nlp_safe", "rebate"), kPrePeel, 80, 48, 0},
        {"nlp_safe, auto mode", settings("nlp_safe", "inside_image", "auto"), kPrePeel, 80, 48, 0},
        {"nlp_safe, pixels mode", settings("nlp_safe", "inside_image", "pixels"), kPrePeel, 80, 48,
         80},
        {"aggressive", settings("aggressive"), kPrePeel, 120, 72, 120},
        // An edge the insets left on the chosen edge has nothing outside it
        // to compare with.
        {"edge not inset", settings("aggressive"), {100, 112, 1080, 688}, 120, 72, 0},
    };
    const LumaRaster raster = deep_left_mask();
    for (const double angle : {0.0, 0.5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at angle " + std::to_string(angle));
            const BandPeeling p =
                peel_mask_bands(c.pre_peel, chosen_box(100, 100, 1100, 700, angle), raster, c.s);
            EXPECT_EQ(p.mask_cleanup.maskSafety, c.s.maskSafety);
            EXPECT_EQ(p.mask_cleanup.maxExtraPixels.x, c.cap_x);
            EXPECT_EQ(p.mask_cleanup.maxExtraPixels.y, c.cap_y);
            expect_extras(p.mask_cleanup, {c.left_moved, 0, 0, 0});
            CropBox expected = c.pre_peel;
            expected.left += c.left_moved;
            EXPECT_EQ(p.box, expected);
            EXPECT_EQ(p.mask_cleanup.edges.empty(), c.left_moved == 0);
            // No copy is turned for a peeling that does not run.
            const bool peels = c.cap_x > 0 && c.s.target == "inside_image" &&
                               c.s.insetMode != "auto";
            EXPECT_EQ(p.turned_raster.has_value(), peels && angle != 0.0);
        }
    }
}

// The record that the results report is the peeling's.
TEST(PeelMaskBands, RefinementReportsThePeeling) {
    const RefinedFrame out = refine_frame(kChosen, deep_left_mask(), settings("nlp_safe"));
    EXPECT_EQ(out.mask_cleanup.edges, std::vector<std::string>{"left"});
    expect_extras(out.mask_cleanup, {80, 0, 0, 0});
    EXPECT_EQ(out.mask_cleanup.maxExtraPixels.x, 80u);
}

}  // namespace
}  // namespace kestrine
