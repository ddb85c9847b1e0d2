// The memoised scoring of the 1000 ranked rectangles of one format on a
// full-size search raster (1200 x 800): the cheap pass over every rank, with
// and without the line caches, and the complete scoring of the best ranks,
// each on a fresh memo as a new angle starts it.
#include "detect/ranking/rank_candidates.hpp"
#include "detect/scoring/candidate_scorer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Builds one synthetic scene with its gradient profiles and ranked rectangles, then times scoring
// over it under different cache and memo states. The benchmarks take the same const Search from
// search(), so their figures differ by the pass and not by the picture. Each wires line caches, a
// memo and a ScoringContext together, then walks rank indices through score_candidate_cached.
// Where the caches and memo are declared decides what is measured: inside the timed loop each
// iteration starts empty, before it they carry over.
struct Search {
    kestrine::LumaRaster raster;
    kestrine::GradientProfiles profiles;
    kestrine::RankedList ranked;
    kestrine::FormatSpec spec = kestrine::format_spec("35mm");
};

// A bright holder around a darker, textured frame, with grain.
const Search& search() {
    // Built on the first call and shared afterwards; the benchmarks call search() before their
    // timed loops, so this setup stays out of the figures.
    static const Search s = [] {
        Search out;
        const std::uint64_t w = 1200, h = 800;
        out.raster = {kestrine::SampleVector(w * h), w, h};
        std::uint64_t state = 0x2545f4914f6cdd1du;
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                // The 64-bit state wraps modulo 2^64. Its top 53 bits times 2^-53 give a value in
                // [0, 1), so grain lies in [-0.015, 0.015), and the fixed seed repeats the same
                // scene on every run.
                state = state * 6364136223846793005u + 1442695040888963407u;
                const double grain = 0.03 * (static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5);
                // Half-open bounds: columns 90 to 1109 and rows 90 to 769, a frame of 1020 x 680,
                // which is 3:2.
                const bool inside = x >= 90 && x < 1110 && y >= 90 && y < 770;
                // Stays between 0.15 and 0.55, so even with grain the frame is at least 0.27
                // darker than the 0.85 holder along its whole border.
                const double picture = 0.35 + 0.2 * std::sin(static_cast<double>(x) * 0.02) *
                                                  std::cos(static_cast<double>(y) * 0.015);
                out.raster.samples[x + w * y] = (inside ? picture : 0.85) + grain;
            }
        }
        // The order matters: the profiles read the finished samples, and the ranking reads the
        // profiles.
        out.profiles = kestrine::gradient_profiles(out.raster, std::nullopt);
        out.ranked = kestrine::rank_format_candidates(w, h, out.profiles, out.spec, 1000, 0.0);
        return out;
    }();
    return s;
}

// Argument: 1 with line caches, 0 reading every edge from the raster.
void BM_CheapPass(benchmark::State& state) {
    const Search& s = search();
    for (auto _ : state) {
        // Constructed inside the timed loop, so each iteration pays for filling the caches again.
        kestrine::EdgeLineCaches caches =
            state.range(0) != 0 ? kestrine::EdgeLineCaches(s.raster) : kestrine::EdgeLineCaches();
        kestrine::RectangleMemo memo;
        kestrine::ScoringContext ctx(s.raster, caches, memo, s.profiles, 0.0, s.spec);
        for (std::size_t m = 0; m < s.ranked.rects.size(); ++m) {
            benchmark::DoNotOptimize(kestrine::score_candidate_cached(
                ctx, s.ranked.rects, m, kestrine::ScoringMode::cheap));
        }
    }
    // Counts the list's real length, which keeps the rate per rectangle right if fewer than 1000
    // are ranked.
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(s.ranked.rects.size()));
}
BENCHMARK(BM_CheapPass)->Arg(0)->Arg(1);

// The five default formats of one angle share the memo and the line caches.
void BM_CheapPassFiveFormats(benchmark::State& state) {
    const Search& s = search();
    static const std::array<kestrine::FormatSpec, 5> specs{
        kestrine::format_spec("35mm"), kestrine::format_spec("6x6"),
        kestrine::format_spec("6x4.5"), kestrine::format_spec("6x7"),
        kestrine::format_spec("6x8")};
    // lists[f] is scored with specs[f], so both keep the same order. Static, because the library
    // may run this function several times and for both arguments.
    static const std::array<kestrine::RankedList, 5> lists = kestrine::rank_frame_candidates(
        s.raster.width, s.raster.height, s.profiles, specs);
    std::int64_t scored = 0;
    for (auto _ : state) {
        kestrine::EdgeLineCaches caches =
            state.range(0) != 0 ? kestrine::EdgeLineCaches(s.raster) : kestrine::EdgeLineCaches();
        // Declared outside the format loop; moving it inside would start each format empty and
        // lose the sharing this benchmark measures.
        kestrine::RectangleMemo memo;
        for (std::size_t f = 0; f < specs.size(); ++f) {
            kestrine::ScoringContext ctx(s.raster, caches, memo, s.profiles, 0.0, specs[f]);
            for (std::size_t m = 0; m < lists[f].rects.size(); ++m) {
                benchmark::DoNotOptimize(kestrine::score_candidate_cached(
                    ctx, lists[f].rects, m, kestrine::ScoringMode::cheap));
            }
            // The lists may differ in length, so the total is summed as they are scored.
            scored += static_cast<std::int64_t>(lists[f].rects.size());
        }
    }
    state.SetItemsProcessed(scored);
}
BENCHMARK(BM_CheapPassFiveFormats)->Arg(0)->Arg(1);

void BM_CompleteBestRanks(benchmark::State& state) {
    const Search& s = search();
    // Caps the loop at the list's end: 1000 rectangles give 50 ranks, 12 would give 12. The
    // explicit type is needed because 50 is an int and size() is not.
    const std::size_t ranks = std::min<std::size_t>(50, s.ranked.rects.size());
    for (auto _ : state) {
        kestrine::EdgeLineCaches caches(s.raster);
        kestrine::RectangleMemo memo;
        kestrine::ScoringContext ctx(s.raster, caches, memo, s.profiles, 0.0, s.spec);
        for (std::size_t m = 0; m < ranks; ++m) {
            benchmark::DoNotOptimize(kestrine::score_candidate_cached(
                ctx, s.ranked.rects, m, kestrine::ScoringMode::complete));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ranks));
}
BENCHMARK(BM_CompleteBestRanks);

// Scoring again what the memo holds: the cost of a repeated look.
void BM_RepeatedLook(benchmark::State& state) {
    const Search& s = search();
    kestrine::EdgeLineCaches caches(s.raster);
    kestrine::RectangleMemo memo;
    kestrine::ScoringContext ctx(s.raster, caches, memo, s.profiles, 0.0, s.spec);
    // Must cover the whole list before timing starts, or the first timed iteration would include
    // first looks.
    for (std::size_t m = 0; m < s.ranked.rects.size(); ++m) {
        kestrine::score_candidate_cached(ctx, s.ranked.rects, m, kestrine::ScoringMode::one_more);
    }
    for (auto _ : state) {
        for (std::size_t m = 0; m < s.ranked.rects.size(); ++m) {
            benchmark::DoNotOptimize(kestrine::score_candidate_cached(
                ctx, s.ranked.rects, m, kestrine::ScoringMode::cheap));
        }
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(s.ranked.rects.size()));
}
BENCHMARK(BM_RepeatedLook);

}  // namespace
