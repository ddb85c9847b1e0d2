// The nearest and bilinear view samplers (run in the detectors' innermost
// loops), the selection behind every quantile, and a read of a filled
// aspect-fit cell.
#include "detect/io/raster_stats.hpp"
#include "bench_rasters.hpp"
#include "detect/io/raster_view.hpp"
#include "detect/ranking/aspect_fit_cache.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times small reads that run very often, with their setup done before the timed loop. The two view
// benchmarks walk the same grid over one shared noise raster, so their figures compare directly.
// The quantile and the fit read bring their own data.
const kestrine::LumaRaster& full_raster() {
    static const kestrine::LumaRaster r{bench::noise(1200 * 800, 0x2545f4914f6cdd1du), 1200, 800};
    return r;
}

// Angle in hundredths of a degree; 0 takes the direct path.
void BM_NearestViewSample(benchmark::State& state) {
    const kestrine::RotatedView view(full_raster(), static_cast<double>(state.range(0)) / 100.0);
    for (auto _ : state) {
        double sum = 0.0;
        // Every fourth row: 200 rows of 1200 samples, the count given to SetItemsProcessed. A
        // different step needs a different count there.
        for (std::uint64_t y = 0; y < 800; y += 4) {
            for (std::uint64_t x = 0; x < 1200; ++x) sum += view.sample(x, y);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 200);
}
BENCHMARK(BM_NearestViewSample)->Arg(0)->Arg(150);

void BM_BilinearViewSample(benchmark::State& state) {
    const kestrine::BilinearView view(full_raster(), 1.5, 0.5);
    for (auto _ : state) {
        double sum = 0.0;
        for (std::uint64_t y = 0; y < 800; y += 4) {
            for (std::uint64_t x = 0; x < 1200; ++x) sum += view.sample_bilinear(x, y);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 200);
}
BENCHMARK(BM_BilinearViewSample);

void BM_Quantile(benchmark::State& state) {
    // Const, so each iteration selects from the same unsorted values.
    const kestrine::SampleVector values = bench::noise(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kestrine::quantile(values, 0.9));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Quantile)->Arg(64)->Arg(4096)->Arg(1200 * 800);

void BM_FitCellRead(benchmark::State& state) {
    const auto cache = kestrine::format_fit_cache(kestrine::format_spec("auto"));
    // Touches every width the timed loop will ask for, 0 to 1200, so that no cell is first filled
    // while timing.
    for (std::uint64_t w = 0; w <= 1200; ++w) cache->cell(w);
    std::uint64_t w = 0;
    for (auto _ : state) {
        // Integer division plus one keeps the height above zero: width 0 gives 1, width 1200 gives
        // 801.
        benchmark::DoNotOptimize(cache->fit(w, w * 2 / 3 + 1));
        // Wraps to 1, so width 0 is read only once per run.
        w = w == 1200 ? 1 : w + 1;
    }
}
BENCHMARK(BM_FitCellRead);

}  // namespace
