// The sample roll's previews go through the pipeline whole, and the frame
// the renderer reports is where the engine's own rotated view sees it.
#include "detect/detection/detect_photo.hpp"
#include "detect/io/image_fixtures.hpp"
#include "detect/io/rotated_view.hpp"
#include "detect/io/working_raster.hpp"
#include "sample_roll/film_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace kestrine {
namespace {

using testing::ScratchDir;

// The roll is rendered and written once for all tests of the suite.
class SampleRoll : public ::testing::Test {
protected:
    struct Preview {
        sample_roll::PreviewSpec spec;
        std::string path;
    };

    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        previews_ = new std::vector<Preview>;
        for (const sample_roll::PreviewSpec& spec : sample_roll::sample_roll_specs()) {
            const sample_roll::Rgb8Image image = sample_roll::render_preview(spec);
            const std::string path = dir_->file(spec.file);
            bool written = false;
            if (image_format_for_path(path) == ImageFormat::Png) {
                auto png = sample_roll::png_layout(image.width, image.height, PNG_COLOR_TYPE_RGB, 8);
                png.rows = image.rgb;
                png.compression_level = 1;
                written = sample_roll::write_png(path, png);
            } else {
                written = sample_roll::write_jpeg(path, image.width, image.height, 3, image.rgb, 90);
            }
            if (!written) std::abort();
            previews_->push_back({spec, path});
        }
    }

    static void TearDownTestSuite() {
        delete previews_;
        delete dir_;
    }

    static ScratchDir* dir_;
    static std::vector<Preview>* previews_;
};

ScratchDir* SampleRoll::dir_ = nullptr;
std::vector<SampleRoll::Preview>* SampleRoll::previews_ = nullptr;

TEST_F(SampleRoll, PreviewsDecodeIntoTheirWorkingRasters) {
    for (const Preview& p : *previews_) {
        SCOPED_TRACE(p.spec.id);
        const RasterGeometry g = working_raster_geometry(p.spec.width, p.spec.height);
        DetectSettings settings;
        settings.format = "auto";
        settings.target = "inside_image";
        settings.minConfidence = 0.5;
        settings.maxRotationDegrees = 3.0;
        Expected<PhotoDetection> d = detect_photo(p.path, p.spec.id, settings);
        ASSERT_TRUE(d.ok()) << d.error().joined();
        EXPECT_EQ(d->width, g.width);
        EXPECT_EQ(d->height, g.height);
    }
}

// Along each edge of the reported frame, the view turned by the reported
// angle shows a clear step between just inside and just outside the frame;
// a wrong sign of the angle shifts the far ends of the edges by several
// pixels and loses the step there.
TEST_F(SampleRoll, FrameTruthMatchesTheRotatedView) {
    for (const Preview& p : *previews_) {
        SCOPED_TRACE(p.spec.id);
        Expected<LumaRaster> raster = decode_working_raster(p.path);
        ASSERT_TRUE(raster.ok()) << raster.error().joined();
        const sample_roll::FrameTruth truth = sample_roll::frame_truth(p.spec);
        const double w = static_cast<double>(raster->width), h = static_cast<double>(raster->height);
        const double left = truth.left * w, right = truth.right * w;
        const double top = truth.top * h, bottom = truth.bottom * h;
        const double d = 3.0;
        for (double angle : {truth.angle_degrees, -truth.angle_degrees}) {
            const RotatedView view(*raster, angle);
            const auto at = [&](double x, double y) {
                return view.sample(round_to<std::uint64_t>(x), round_to<std::uint64_t>(y));
            };
            int weak = 0;
            for (int k = 1; k <= 9; ++k) {
                const double x = left + (right - left) * k / 10.0;
                const double y = top + (bottom - top) * k / 10.0;
                weak += std::abs(at(x, top + d) - at(x, top - d)) < 0.05;
                weak += std::abs(at(x, bottom - d) - at(x, bottom + d)) < 0.05;
                weak += std::abs(at(left + d, y) - at(left - d, y)) < 0.05;
                weak += std::abs(at(right - d, y) - at(right + d, y)) < 0.05;
            }
            if (angle == truth.angle_degrees) {
                EXPECT_EQ(weak, 0) << "at the reported angle";
            } else {
                EXPECT_GT(weak, 0) << "at the mirrored angle";
            }
        }
    }
}

}  // namespace
}  // namespace kestrine
