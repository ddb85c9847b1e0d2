#include "detect/close/candidate_from_rect.hpp"

#include "close_scenes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kestrine {
namespace {

// 300 x 200 with a smooth picture everywhere, so every box has texture.
LumaRaster textured() {
    return testing::render_turned(300, 200, 0.0,
                                  [](double u, double v) { return testing::picture(u, v); });
}

TEST(CandidateFromRect, ScoresTheBoxAsA35mmFrame) {
    struct Case {
        std::string name;
        FrameInsets insets;
        double aspect;
        double area;
        double center;
        double symmetry;
    };
    const Case cases[] = {
        // 240 x 160 centred: 3:2, 64 % of the image (counts fully from 43 %).
        {"centred 3:2", {30, 20, 30, 20}, 1.0, 1.0, 1.0, 1.0},
        // 120 x 180: 2:3 counts as well; 36 % of the image.
        {"portrait 2:3", {90, 10, 90, 10}, 1.0, 0.36 / 0.43, 1.0, 1.0},
        // 240 x 150: ratio 1.6, log-distance 0.0645 of 0.22.
        {"ratio 1.6", {30, 25, 30, 25}, 1.0 - std::log(1.6 / 1.5) / 0.22, 1.0, 1.0, 1.0},
        // 190 x 100: 1.9 is more than 1.25 times 3:2, and no 2:3 either.
        {"ratio 1.9", {55, 50, 55, 50}, 0.0, (19000.0 / 60000.0) / 0.43, 1.0, 1.0},
        // 90 x 60: 9 % of the image is too small to score area.
        {"small", {105, 70, 105, 70}, 1.0, 0.0, 1.0, 1.0},
        // 240 x 160 shifted 20 px left: the centre is off by 20 of 150, the
        // side insets differ by 40 of 0.28 W = 84.
        {"off centre", {10, 20, 50, 20}, 1.0, 1.0, 1.0 - (20.0 / 150.0) / 0.85, 1.0 - 40.0 / 84.0},
    };
    const LumaRaster raster = textured();
    for (const Case& c : cases) {
        const std::optional<FormatResult> r =
            candidate_from_rect(raster, c.insets, 0.1, 0.5, 0.25, 0.4);
        ASSERT_TRUE(r.has_value()) << c.name;
        const FrameCandidate& f = r->chosen;
        EXPECT_EQ(f.left, c.insets.left) << c.name;
        EXPECT_EQ(f.top, c.insets.top) << c.name;
        EXPECT_EQ(f.right, 300 - c.insets.right) << c.name;
        EXPECT_EQ(f.bottom, 200 - c.insets.bottom) << c.name;
        EXPECT_NEAR(f.aspect, c.aspect, 1e-12) << c.name;
        EXPECT_NEAR(f.area, c.area, 1e-12) << c.name;
        EXPECT_NEAR(f.center, c.center, 1e-12) << c.name;
        EXPECT_NEAR(f.symmetry, c.symmetry, 1e-12) << c.name;
        // The confidence weighs aspect, centre and the fit's own measures;
        // area, symmetry, texture and contrast are reported only.
        EXPECT_NEAR(f.confidence, 0.35 * c.aspect + 0.2 * c.center + 0.1 + 0.0375 + 0.04, 1e-12)
            << c.name;
    }
}

TEST(CandidateFromRect, HoldsOneAcceptedCandidate) {
    const std::optional<FormatResult> r =
        candidate_from_rect(textured(), {30, 20, 30, 20}, -0.37, 0.9, 0.8, 0.7);
    ASSERT_TRUE(r.has_value());
    const FrameCandidate& f = r->chosen;
    EXPECT_EQ(f.state, kStateAccepted);
    EXPECT_EQ(f.angle, -0.37);
    EXPECT_EQ(f.edge, 0.9);
    EXPECT_EQ(f.edge_support, 0.8);
    EXPECT_EQ(f.edge_continuity, 0.7);
    EXPECT_EQ(f.stability, 0.0);
    EXPECT_GT(f.texture, 0.05);
    ASSERT_EQ(r->candidates.size(), 1u);
    EXPECT_EQ(r->candidates[0].confidence, f.confidence);
    EXPECT_EQ(r->candidates[0].right, f.right);
    EXPECT_EQ(r->candidate_count, 1u);
    EXPECT_EQ(r->evaluated_angle_count, 1u);
}

TEST(CandidateFromRect, NeedsTextureAndARealBox) {
    const LumaRaster flat{SampleVector(300 * 200, 0.5), 300, 200};
    EXPECT_FALSE(candidate_from_rect(flat, {30, 20, 30, 20}, 0.0, 1.0, 1.0, 1.0));
    const LumaRaster raster = textured();
    EXPECT_FALSE(candidate_from_rect(raster, {150, 20, 150, 20}, 0.0, 1.0, 1.0, 1.0));
    EXPECT_FALSE(candidate_from_rect(raster, {30, 120, 30, 90}, 0.0, 1.0, 1.0, 1.0));
    EXPECT_FALSE(candidate_from_rect(raster, {301, 20, 0, 20}, 0.0, 1.0, 1.0, 1.0));
}

}  // namespace
}  // namespace kestrine
