// Rotation of a full-size working raster (1200 x 800), the engine's hottest
// loop: tens of rotations per photo.
#include "detect/scoring/rotate_raster.hpp"
#include "bench_rasters.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

void BM_RotateRaster(benchmark::State& state) {
    static const kestrine::LumaRaster source = bench::noise_raster(1200, 800);
    const double angle = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        kestrine::LumaRaster out = kestrine::rotate_raster(source, angle, 0.5);
        benchmark::DoNotOptimize(out.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 800);
}

// The engine's way: into one buffer reused from rotation to rotation, so
// the figure is the rotation itself, without allocating and faulting in a
// fresh output.
void BM_RotateRasterInto(benchmark::State& state) {
    static const kestrine::LumaRaster source = bench::noise_raster(1200, 800);
    const double angle = static_cast<double>(state.range(0)) / 100.0;
    kestrine::LumaRaster out;
    for (auto _ : state) {
        kestrine::rotate_raster_into(source, angle, 0.5, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 800);
}

// The feature rasters' way: bands of 16 rows into one small buffer that
// stays in the cache, so the figure is the rotation's arithmetic rather than
// the memory traffic of writing a whole copy.
void BM_RotateRasterBands(benchmark::State& state) {
    static const kestrine::LumaRaster source = bench::noise_raster(1200, 800);
    const double angle = static_cast<double>(state.range(0)) / 100.0;
    constexpr std::uint64_t kBand = 16;
    std::vector<double> band(kBand * source.width);
    for (auto _ : state) {
        const kestrine::RasterRotation rotation(source, angle, 0.5);
        for (std::uint64_t y = 0; y < source.height; y += kBand) {
            rotation.rows_into(y, std::min(source.height, y + kBand), band.data());
            benchmark::DoNotOptimize(band.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 800);
}

// Angles in hundredths of a degree: the sweeps stay within a few degrees
// (whole degrees up to 3 coarse, quarter steps fine); 30 and 90 degrees
// exercise the steep and the transposing cases.
BENCHMARK(BM_RotateRaster)->Arg(25)->Arg(150)->Arg(-150)->Arg(475)->Arg(-475)->Arg(3000)->Arg(9000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotateRasterInto)->Arg(25)->Arg(50)->Arg(75)->Arg(100)->Arg(125)->Arg(150)
    ->Arg(-150)->Arg(200)->Arg(250)->Arg(-250)->Arg(300)->Arg(475)->Arg(-475)->Arg(3000)->Arg(9000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotateRasterBands)->Arg(25)->Arg(50)->Arg(100)->Arg(150)->Arg(-150)->Arg(200)
    ->Arg(250)->Arg(-250)->Arg(300)->Arg(-300)->Unit(benchmark::kMicrosecond);

}  // namespace
