// The feature build of one angle on a full-size working raster (1200 x 800):
// the four feature rasters rotated and profiled, the unit of work that the
// per-angle feature cache does once per angle and photo.
#include "detect/io/raster_stats.hpp"
#include "bench_rasters.hpp"
#include "detect/scoring/feature_rasters.hpp"
#include "detect/scoring/gradient_profiles.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

const kestrine::LumaRaster& source() {
    static const kestrine::LumaRaster raster = bench::noise_raster(1200, 800);
    return raster;
}

// A fresh context per build, as for the first angle of a photo: the
// percentiles are computed inside the measured time.
void BM_FeatureBuildOneAngle(benchmark::State& state) {
    const kestrine::LumaRaster& v = source();
    const double fill = kestrine::border_median(v);
    const double angle = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        const kestrine::DetectContext context =
            kestrine::new_detect_context(std::nullopt, {}, v, fill, false);
        std::vector<kestrine::AngleItem> items = {{angle, {}}};
        kestrine::build_feature_rasters(context, items, false);
        benchmark::DoNotOptimize(items.front().features.data());
    }
}

// Angles in hundredths of a degree: 0 skips every rotation.
BENCHMARK(BM_FeatureBuildOneAngle)->Arg(0)->Arg(150)->Unit(benchmark::kMillisecond);

// Every later angle of the photo: the percentiles are already known.
void BM_FeatureBuildLaterAngle(benchmark::State& state) {
    const kestrine::LumaRaster& v = source();
    const kestrine::DetectContext context =
        kestrine::new_detect_context(std::nullopt, {}, v, kestrine::border_median(v), false);
    std::vector<kestrine::AngleItem> warm = {{0.0, {}}};
    kestrine::build_feature_rasters(context, warm, false);
    const double angle = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        std::vector<kestrine::AngleItem> items = {{angle, {}}};
        kestrine::build_feature_rasters(context, items, false);
        benchmark::DoNotOptimize(items.front().features.data());
    }
}

BENCHMARK(BM_FeatureBuildLaterAngle)->Arg(150)->Arg(-475)->Unit(benchmark::kMillisecond);

void BM_GradientProfiles(benchmark::State& state) {
    const kestrine::LumaRaster& v = source();
    for (auto _ : state) {
        kestrine::GradientProfiles p = kestrine::gradient_profiles(v, std::nullopt);
        benchmark::DoNotOptimize(p.row_profile.data());
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 800);
}

BENCHMARK(BM_GradientProfiles)->Unit(benchmark::kMicrosecond);

}  // namespace
