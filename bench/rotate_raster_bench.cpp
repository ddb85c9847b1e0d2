// Rotation of a full-size working raster (1200 x 800), the engine's hottest
// loop: tens of rotations per photo.
#include "detect/scoring/rotate_raster.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

kestrine::LumaRaster textured_raster(std::uint64_t w, std::uint64_t h) {
    kestrine::LumaRaster r;
    r.width = w;
    r.height = h;
    r.samples.resize(w * h);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (double& v : r.samples) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(state >> 11) * 0x1.0p-53;
    }
    return r;
}

void BM_RotateRaster(benchmark::State& state) {
    static const kestrine::LumaRaster source = textured_raster(1200, 800);
    const double angle = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        kestrine::LumaRaster out = kestrine::rotate_raster(source, angle, 0.5);
        benchmark::DoNotOptimize(out.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * 1200 * 800);
}

// Angles in hundredths of a degree: the fine sweeps stay within a few
// degrees; 30 and 90 degrees exercise the steep and the transposing cases.
BENCHMARK(BM_RotateRaster)->Arg(25)->Arg(150)->Arg(-150)->Arg(475)->Arg(-475)->Arg(3000)->Arg(9000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
