// The ranking of one angle on a full-size working raster (1200 x 800) with a
// full set of candidate lines (the peak picker's 32 plus two border lines per
// axis): one format at a time, and the five default formats at once, which
// the per-angle search runs for every angle of every photo.
#include "detect/ranking/rank_candidates.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

std::uint64_t next(std::uint64_t& state) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
}

const kestrine::GradientProfiles& profiles() {
    static const kestrine::GradientProfiles p = [] {
        kestrine::GradientProfiles g;
        std::uint64_t state = 0x9e3779b97f4a7c15u;
        for (std::uint64_t i = 0; i < 800; ++i)
            g.row_profile.push_back(0.03 * (next(state) % 1000) / 1000.0);
        for (std::uint64_t i = 0; i < 1200; ++i)
            g.column_profile.push_back(0.03 * (next(state) % 1000) / 1000.0);
        for (std::uint64_t i = 0; i < 34; ++i) {
            g.column_lines.push_back(2 + i * 35 + next(state) % 10);
            g.row_lines.push_back(2 + i * 23 + next(state) % 8);
        }
        std::sort(g.column_lines.begin(), g.column_lines.end());
        std::sort(g.row_lines.begin(), g.row_lines.end());
        g.scale = 0.025;
        return g;
    }();
    return p;
}

const std::array<kestrine::FormatSpec, 5>& default_formats() {
    static const std::array<kestrine::FormatSpec, 5> specs{
        kestrine::format_spec("35mm"), kestrine::format_spec("6x6"), kestrine::format_spec("6x4.5"),
        kestrine::format_spec("6x7"), kestrine::format_spec("6x8")};
    return specs;
}

void BM_RankOneFormat(benchmark::State& state) {
    const kestrine::FormatSpec spec = default_formats()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kestrine::rank_format_candidates(1200, 800, profiles(), spec, 1000, 0.0));
    }
}
BENCHMARK(BM_RankOneFormat)->DenseRange(0, 4);

void BM_RankFiveFormatsOneByOne(benchmark::State& state) {
    for (auto _ : state) {
        for (const kestrine::FormatSpec& spec : default_formats()) {
            benchmark::DoNotOptimize(
                kestrine::rank_format_candidates(1200, 800, profiles(), spec, 1000, 0.0));
        }
    }
}
BENCHMARK(BM_RankFiveFormatsOneByOne);

void BM_RankFiveFormatsAtOnce(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kestrine::rank_frame_candidates(1200, 800, profiles(), default_formats()));
    }
}
BENCHMARK(BM_RankFiveFormatsAtOnce);

// In the engine the ranking of an angle follows the rotation and scoring of
// whole rasters, which leave none of the fit caches in the processor caches:
// the same ranking after a sweep over a buffer larger than them.
void BM_RankFiveFormatsAtOnceCold(benchmark::State& state) {
    std::vector<std::uint64_t> sweep(std::size_t{64} << 20 >> 3, 1);
    std::uint64_t sink = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < sweep.size(); i += 8) sink += ++sweep[i];
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            kestrine::rank_frame_candidates(1200, 800, profiles(), default_formats()));
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_RankFiveFormatsAtOnceCold);

// The format validation's short list: 5 ranks with an angle penalty.
void BM_RankFiveBest(benchmark::State& state) {
    const kestrine::FormatSpec spec = kestrine::format_spec("auto");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kestrine::rank_format_candidates(1200, 800, profiles(), spec, 5, 0.0045));
    }
}
BENCHMARK(BM_RankFiveBest);

}  // namespace
