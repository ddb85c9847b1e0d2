// The edge-line fit of one candidate box on a full-size working raster
// (1200 x 800): a bright frame turned by a small angle on a dark, noisy
// ground, fitted from the box the rectangle search would hand over. The
// boundary fit runs this for every candidate it checks, at the candidate's
// angle (0 reads the raster directly).
#include "detect/boundaries/edge_line_fit.hpp"
#include "bench_rasters.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint64_t kWidth = 1200;
constexpr std::uint64_t kHeight = 800;

// A 0.7 frame [200, 1000) x [150, 650) turned by `degrees` about the raster's
// centre, on a 0.15 ground; every pixel carries up to 0.04 of noise. The
// frame's left edge bows by a few pixels and a third of its bottom edge is
// ragged, so that the curved fits are tried too.
kestrine::LumaRaster frame_raster(double degrees) {
    kestrine::SampleVector v = bench::noise(kWidth * kHeight, 0x5851f42d4c957f2du);
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0;
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const double dx = static_cast<double>(x) - cx, dy = static_cast<double>(y) - cy;
            const double u = dx * std::cos(a) + dy * std::sin(a) + cx;
            const double w = dy * std::cos(a) - dx * std::sin(a) + cy;
            const double t = (w - 400.0) / 250.0;
            const double bow = 9.0 * (1.0 - t * t);
            const auto column = static_cast<std::uint64_t>(std::max(u, 0.0));
            const double ragged =
                column / 23 % 3 == 0 ? static_cast<double>(column * 7919 % 17) - 8.0 : 0.0;
            const bool inside =
                u >= 200.0 + bow && u < 1000.0 && w >= 150.0 && w < 650.0 + ragged;
            double& s = v[x + kWidth * y];
            s = (inside ? 0.7 : 0.15) + 0.04 * s;
        }
    }
    return {std::move(v), kWidth, kHeight};
}

// Angle in hundredths of a degree.
void BM_FitEdgeLines(benchmark::State& state) {
    const double degrees = static_cast<double>(state.range(0)) / 100.0;
    const kestrine::LumaRaster raster = frame_raster(degrees);
    kestrine::FrameCandidate box;
    box.left = 203;
    box.top = 147;
    box.right = 996;
    box.bottom = 652;
    box.angle = degrees;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrine::fit_edge_lines(box, raster, {0, 0, 0, 0}, 0.5));
    }
}
BENCHMARK(BM_FitEdgeLines)->Arg(0)->Arg(80)->Arg(-235)->Unit(benchmark::kMicrosecond);

}  // namespace
