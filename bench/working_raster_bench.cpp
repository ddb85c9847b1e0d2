// The working raster built from decoded rows: every pixel of every preview
// passes through it once. A 1200 x 800 preview keeps its size (one pixel a
// block); a 3600 x 2400 scan is reduced by three.
#include "detect/io/working_raster.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<std::uint8_t> noise_bytes(std::uint64_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::uint8_t& b : v) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        b = static_cast<std::uint8_t>(state >> 56);
    }
    return v;
}

void BM_WorkingRaster(benchmark::State& state) {
    const auto width = static_cast<std::uint64_t>(state.range(0));
    const auto height = static_cast<std::uint64_t>(state.range(1));
    // Sixteen distinct rows, repeated: enough to keep the tables honest
    // without a whole image in memory.
    const std::vector<std::uint8_t> rows = noise_bytes(16 * width * 3);
    for (auto _ : state) {
        kestrine::WorkingRasterBuilder builder;
        builder.begin(width, height);
        for (std::uint64_t y = 0; y < height; ++y) builder.row(rows.data() + (y % 16) * width * 3);
        kestrine::LumaRaster raster = builder.finish();
        benchmark::DoNotOptimize(raster.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width * height));
}

BENCHMARK(BM_WorkingRaster)->Args({1200, 800})->Args({3600, 2400})->Unit(benchmark::kMillisecond);

}  // namespace
