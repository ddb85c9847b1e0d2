// The component scores of one candidate box on a full-size raster: the
// cheap rectangle score that runs for every ranked rectangle, and the image
// measurements that the candidate search defers (step supports, texture,
// inside/outside contrast, mask ring).
#include "detect/ranking/format_table.hpp"
#include "detect/ranking/ranked_list.hpp"
#include "detect/scoring/contrast_score.hpp"
#include "detect/scoring/edge_support.hpp"
#include "detect/scoring/mask_ring.hpp"
#include "detect/scoring/rectangle_score.hpp"
#include "detect/scoring/texture_score.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times the scoring steps one by one on a fixed box, so a change in one shows up apart from the
// others. The image measurements share one raster of uniform noise in [0, 1), built from a fixed
// seed on first use. The rectangle score reads no raster and works from flat hand-made profiles
// instead. Results go to DoNotOptimize, which keeps the compiler from dropping the calls.
const kestrine::LumaRaster& full_raster() {
    static const kestrine::LumaRaster r = [] {
        kestrine::LumaRaster out{kestrine::SampleVector(1200 * 800), 1200, 800};
        std::uint64_t state = 0x2545f4914f6cdd1du;
        for (double& x : out.samples) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            x = static_cast<double>(state >> 11) * 0x1.0p-53;
        }
        return out;
    }();
    return r;
}

// A centred box of 1020 x 660, with margins of 90 at the sides and 70 above and below;
// BM_ScoreRectangle repeats the same numbers.
constexpr std::uint64_t kLeft = 90, kTop = 70, kRight = 1110, kBottom = 730;

void BM_ScoreRectangle(benchmark::State& state) {
    kestrine::GradientProfiles p;
    // One entry per column and one per row, matching the 1200 x 800 passed to score_rectangle.
    // Every entry is half of the scale, so no position stands out as an edge.
    p.column_profile.assign(1200, 0.01);
    p.row_profile.assign(800, 0.01);
    p.scale = 0.02;
    const kestrine::FormatSpec spec = kestrine::format_spec("auto");
    // Packed once before the loop, so the figure covers the scoring alone.
    const std::uint64_t packed = kestrine::pack_rect({90, 70, 1110, 730});
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrine::score_rectangle(1200, 800, p, packed, spec, 0.5));
    }
}
BENCHMARK(BM_ScoreRectangle);

// Angle in hundredths of a degree; 0 reads the raster directly.
void BM_EdgeStepSupport(benchmark::State& state) {
    // Benchmark arguments are integers, hence the division: 150 becomes 1.5 degrees.
    const double angle = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrine::edge_step_support(full_raster(), kLeft, kTop, kRight,
                                                             kBottom, angle));
    }
}
BENCHMARK(BM_EdgeStepSupport)->Arg(0)->Arg(150);

void BM_TextureScore(benchmark::State& state) {
    // Allocated once and reused, so no iteration pays for the buffer.
    std::vector<double> scratch(kestrine::kTextureScratchSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kestrine::texture_score(full_raster(), kLeft, kTop, kRight, kBottom, scratch));
    }
}
BENCHMARK(BM_TextureScore);

void BM_InsideOutsideContrast(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrine::inside_outside_contrast_score(full_raster(), kLeft,
                                                                         kTop, kRight, kBottom));
    }
}
BENCHMARK(BM_InsideOutsideContrast);

void BM_MaskRingTest(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrine::mask_ring_test(full_raster(), kLeft, kTop, kRight,
                                                          kBottom, false, 0.0, 0.0));
    }
}
BENCHMARK(BM_MaskRingTest);

}  // namespace
