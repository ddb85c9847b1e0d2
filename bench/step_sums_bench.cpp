// The signed step sums of a full-size working raster (1200 x 800): both
// sums in one sweep, as every angle's gradient profiles take them, and the
// column sums over a band of rows, as the perforation prior's lines take
// them.
#include "detect/scoring/step_sums.hpp"
#include "bench_rasters.hpp"

#include <benchmark/benchmark.h>

namespace {

const kestrine::LumaRaster& raster() {
    static const kestrine::LumaRaster r = bench::noise_raster(1200, 800);
    return r;
}

void BM_StepSums(benchmark::State& state) {
    for (auto _ : state) {
        kestrine::StepSums sums = kestrine::step_sums(raster());
        benchmark::DoNotOptimize(sums.rows.data());
        benchmark::DoNotOptimize(sums.columns.data());
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 800);
}
BENCHMARK(BM_StepSums)->Unit(benchmark::kMicrosecond);

void BM_ColumnStepSums(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrine::column_step_sums(raster(), 100, 300).data());
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 200);
}
BENCHMARK(BM_ColumnStepSums)->Unit(benchmark::kMicrosecond);

void BM_RowStepSums(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrine::row_step_sums(raster(), 100, 300).data());
    }
    state.SetItemsProcessed(state.iterations() * 800 * 200);
}
BENCHMARK(BM_RowStepSums)->Unit(benchmark::kMicrosecond);

}  // namespace
