// The per-angle candidate search of the five default formats on a full-size
// working raster (1200 x 800): a quick search at a fresh angle, the same
// angle asked again (answered from the memo, or resumed), and a broad search
// resuming the cut lists.
#include "detect/detection/detect_context.hpp"
#include "detect/scoring/angle_search.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// A bright holder around a darker, textured frame, with grain.
const kestrine::LumaRaster& photo() {
    static const kestrine::LumaRaster raster = [] {
        const std::uint64_t w = 1200, h = 800;
        kestrine::LumaRaster out{kestrine::SampleVector(w * h), w, h};
        std::uint64_t state = 0x2545f4914f6cdd1du;
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                state = state * 6364136223846793005u + 1442695040888963407u;
                const double grain = 0.03 * (static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5);
                const bool inside = x >= 90 && x < 1110 && y >= 90 && y < 770;
                const double picture = 0.35 + 0.2 * std::sin(static_cast<double>(x) * 0.02) *
                                                  std::cos(static_cast<double>(y) * 0.015);
                out.samples[x + w * y] = (inside ? picture : 0.85) + grain;
            }
        }
        return out;
    }();
    return raster;
}

const std::array<kestrine::FormatSpec, 5>& five() {
    static const std::array<kestrine::FormatSpec, 5> specs{
        kestrine::format_spec("35mm"), kestrine::format_spec("6x6"),
        kestrine::format_spec("6x4.5"), kestrine::format_spec("6x7"),
        kestrine::format_spec("6x8")};
    return specs;
}

// Argument: the angle in tenths of a degree (0: the unrotated raster).
void BM_QuickSearchFreshAngle(benchmark::State& state) {
    const double angle = static_cast<double>(state.range(0)) / 10.0;
    for (auto _ : state) {
        const kestrine::DetectContext ctx(std::nullopt, {}, photo(), 0.85, false);
        benchmark::DoNotOptimize(kestrine::evaluate_formats_at_angle(ctx, five(), false, angle));
    }
}
BENCHMARK(BM_QuickSearchFreshAngle)->Arg(0)->Arg(15)->Unit(benchmark::kMillisecond);

// The quick search again, then the broad one, at an angle a first quick
// search has left in the memo.
void BM_RepeatedThenBroad(benchmark::State& state) {
    const double angle = 1.5;
    for (auto _ : state) {
        state.PauseTiming();
        const kestrine::DetectContext ctx(std::nullopt, {}, photo(), 0.85, false);
        kestrine::evaluate_formats_at_angle(ctx, five(), false, angle);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kestrine::evaluate_formats_at_angle(ctx, five(), false, angle));
        benchmark::DoNotOptimize(kestrine::evaluate_formats_at_angle(ctx, five(), true, angle));
    }
}
BENCHMARK(BM_RepeatedThenBroad)->Unit(benchmark::kMillisecond);

}  // namespace
