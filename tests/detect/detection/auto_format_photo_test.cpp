/*
 * Runs detect_photo from image file to crop. Each scene is drawn as a raster, written as a grey
 * PNG to a scratch directory and detected with the format left open, and the crop is then compared
 * with the rectangle the scene was drawn from.
 */
#include "detect/detection/detect_photo.hpp"
#include "detect/io/image_fixtures.hpp"
#include "detect/scoring/scene_fixtures.hpp"
#include "numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace kestrine {
namespace {

// A scanned frame with a plain holder around it, without perforations, in
// the automatic format: the multi-format search through its retry pass must
// find and accept the frame, and the crop must sit on it.
TEST(AutoFormatPhoto, GeneratedFrameIsFoundAndAccepted) {
    struct Case {
        const char* what;
        testing::Scene scene;
    };
    // Arguments are the image's width and height, then the frame's left, top, right and bottom.
    // The first case gives a frame of 400 x 320, which is 5:4, the second one of 450 x 300, which
    // is 3:2.
    const auto scene = [](std::uint64_t w, std::uint64_t h, std::uint64_t l, std::uint64_t t,
                          std::uint64_t r, std::uint64_t b) {
        testing::Scene s;
        s.width = w;
        s.height = h;
        s.left = l;
        s.top = t;
        s.right = r;
        s.bottom = b;
        return s;
    };
    const Case cases[] = {
        {"6x7, 5:4 landscape", scene(600, 480, 100, 80, 500, 400)},
        {"35 mm, 3:2 landscape", scene(600, 400, 75, 50, 525, 350)},
    };
    for (const Case& c : cases) {
        testing::ScratchDir dir;
        const std::string path = dir.file("frame.png");
        const LumaRaster raster = testing::scene_raster(c.scene);
        testing::write_grey_png(path, static_cast<std::uint32_t>(c.scene.width),
                                static_cast<std::uint32_t>(c.scene.height),
                                [&](auto x, auto y) {
                                    // Samples lie row by row, hence x + width * y, and are scaled
                                    // from 0..1 to the 8-bit range.
                                    return round_to<std::uint8_t>(
                                        raster.samples[x + c.scene.width * y] * 255.0);
                                });
        DetectSettings settings;
        settings.format = "auto";
        settings.target = "inside_image";
        settings.minConfidence = 0.5;
        settings.maxRotationDegrees = 3.0;
        const Expected<PhotoDetection> d = detect_photo(path, "frame", settings);
        // Must be an ASSERT, since the lines below dereference the result; a failure also ends the
        // test before the next case.
        ASSERT_TRUE(d.ok()) << c.what << ": " << d.error().joined();
        EXPECT_EQ(d->candidate.state, kStateAccepted) << c.what << ": " << d->reason;
        EXPECT_EQ(d->reason_code, "") << c.what << ": " << d->reason;
        const double w = static_cast<double>(c.scene.width);
        const double h = static_cast<double>(c.scene.height);
        // The crop is given in fractions of the image, so the frame's pixels are divided by its
        // size: 100 / 600 = 0.167 in the first case. The tolerance of 0.02 is 12 pixels across a
        // width of 600.
        EXPECT_NEAR(d->crop.left, static_cast<double>(c.scene.left) / w, 0.02) << c.what;
        EXPECT_NEAR(d->crop.right, static_cast<double>(c.scene.right) / w, 0.02) << c.what;
        EXPECT_NEAR(d->crop.top, static_cast<double>(c.scene.top) / h, 0.02) << c.what;
        EXPECT_NEAR(d->crop.bottom, static_cast<double>(c.scene.bottom) / h, 0.02) << c.what;
        EXPECT_LT(std::fabs(d->crop.angleDegrees), 0.5) << c.what;
    }
}

}  // namespace
}  // namespace kestrine
