/*
 * Scores how close a frame's width over height comes to the nearest of a list of ratios, and keeps
 * those scores per width for the life of the process. format_fit_cache hands out one shared cache
 * per distinct list from a mutex-guarded registry. The first read of a width goes through
 * fill_cell to fill_fit_ranges, which calls aspect_fit height by height; later reads take the
 * stored runs. fit_height_windows works apart from the cache: it inverts the score and bounds the
 * heights that could reach a wanted fit without evaluating one.
 */
#include "detect/ranking/aspect_fit_cache.hpp"

#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace kestrine {

double aspect_fit(std::span<const double> ratios, std::uint64_t width, std::uint64_t height) {
    const double q = static_cast<double>(width) / static_cast<double>(height);
    double d = std::numeric_limits<double>::infinity();
    for (const double r : ratios) {
        const double t = q / r;
        if (t >= 0.8 && t <= 1.25) d = std::min(d, std::fabs(std::log(t)));
    }
    // With no ratio in range d is still infinite and the clamp gives 0. At t = 1.25, |ln t| is
    // about 0.223, above 0.22, so the score has already reached 0 at both ends of the range. A 600
    // x 400 frame against ratio 1.25 has t = 1.2 and scores about 0.17.
    return std::clamp(1.0 - d / 0.22, 0.0, 1.0);
}

std::vector<FitRange> fill_fit_ranges(std::span<const double> ratios, std::uint64_t width) {
    constexpr std::uint64_t kMaxHeight = FormatFitCache::kMaxWidth;
    const double l = static_cast<double>(width);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
    windows.reserve(ratios.size());
    for (const double r : ratios) {
        // Rounds outwards, down here and up for high, so that no fitting height is lost: width 600
        // and ratio 1.5 give 320 to 500. Width 0 gives low 1 and high 0, an empty window.
        const std::uint64_t low =
            std::max<std::uint64_t>(saturate_cast<std::uint64_t>((l * 0.8) / r), 1);
        const std::uint64_t high =
            std::min(saturate_cast<std::uint64_t>(std::ceil((l * 1.25) / r)), kMaxHeight);
        windows.emplace_back(low, high);
    }
    std::sort(windows.begin(), windows.end());

    std::vector<FitRange> runs;
    // The lowest height not yet evaluated. Windows of neighbouring ratios can overlap; since
    // aspect_fit looks at the whole list, one visit per height is enough, and it keeps the runs
    // ascending.
    std::uint64_t next = 1;
    for (const auto& [low, high] : windows) {
        for (std::uint64_t n = std::max(next, low); n <= high; ++n) {
            const double fit = aspect_fit(ratios, width, n);
            if (!(fit > 0.05)) continue;
            if (!runs.empty() && n == runs.back().start + runs.back().values.size()) {
                runs.back().values.push_back(fit);
            } else {
                runs.push_back({n, {fit}});
            }
        }
        next = std::max(next, high + 1);
    }
    return runs;
}

void fit_height_windows(std::span<const double> ratios, std::uint64_t width, double least,
                        std::vector<HeightWindow>& out) {
    out.clear();
    if (!(least > 0.0)) {
        out.push_back({0, std::numeric_limits<std::uint64_t>::max()});
        return;
    }
    if (least > 1.0) return;  // the clamp holds every fit at or below 1
    // A fit of at least `least` needs |ln t| <= 0.22 * (1 - least) up to a few
    // units in the last place; the margin of 1e-9 covers them many times.
    const double delta = 0.22 * (1.0 - least) + 1e-9;
    // An upper bound on exp(delta) for delta <= 1: the series beyond 1 + delta
    // is at most (e - 2) * delta^2.
    const double grow = 1.0 + delta + delta * delta;
    const double l = static_cast<double>(width);
    for (const double r : ratios) {
        // Truncation and one height on either side absorb the rounding of
        // the quotients.
        const std::uint64_t low = sub_sat(saturate_cast<std::uint64_t>(l / (r * grow)), 1);
        // With width 600, ratio 1.5 and least 0.5, grow is about 1.122 and the window becomes 355
        // to 450.
        const std::uint64_t high = add_sat(saturate_cast<std::uint64_t>((l * grow) / r), 2);
        out.push_back({low, high});
    }
    std::sort(out.begin(), out.end(),
              [](const HeightWindow& a, const HeightWindow& b) { return a.low < b.low; });
    // Merges in place, out[kept] being the window still growing. Windows that overlap or touch are
    // joined, so a caller walking the result meets no height twice.
    std::size_t kept = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i].low <= add_sat(out[kept].high, 1)) {
            out[kept].high = std::max(out[kept].high, out[i].high);
        } else {
            out[++kept] = out[i];
        }
    }
    out.resize(out.empty() ? 0 : kept + 1);
}

namespace {
std::atomic<std::uint64_t> g_cells_filled{0};
}  // namespace

std::uint64_t fit_cells_filled() { return g_cells_filled.load(std::memory_order_relaxed); }

std::vector<FitRange> FormatFitCache::fill_cell(std::uint64_t width) const {
    std::vector<FitRange> runs = fill_fit_ranges(ratios_, width);
    // Relaxed order is enough, as the count guards no other data.
    g_cells_filled.fetch_add(1, std::memory_order_relaxed);
    return runs;
}

FormatFitCache::FormatFitCache(std::span<const double> ratios)
    : ratios_(ratios.begin(), ratios.end()) {}

std::optional<double> FormatFitCache::fit(std::uint64_t width, std::uint64_t height) const {
    for (const FitRange& run : cell(width)) {
        // The lower bound is tested first because the unsigned difference would wrap for a height
        // below the run.
        if (height >= run.start && height - run.start < run.values.size()) {
            return run.values[height - run.start];
        }
    }
    return std::nullopt;
}

void FormatFitCache::width_fault(std::uint64_t width) {
    fault("index out of bounds: the len is " + std::to_string(kMaxWidth + 1) +
          " but the index is " + std::to_string(width));
}

namespace {

// Never destroyed: worker threads may still read caches while the process
// exits, and a cache is meant to live until then anyway.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<const FormatFitCache>> caches;
};

Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

bool same_ratios(std::span<const double> a, std::span<const double> b) {
    // Equality as reals: 0.0 matches -0.0 and a not-a-number matches nothing.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](double x, double y) { return x == y; });
}

}  // namespace

std::vector<std::shared_ptr<const FormatFitCache>> format_fit_cache(
    std::span<const FormatSpec> specs) {
    std::vector<std::shared_ptr<const FormatFitCache>> out;
    out.reserve(specs.size());
    for (const FormatSpec& spec : specs) out.push_back(format_fit_cache(spec));
    return out;
}

std::shared_ptr<const FormatFitCache> format_fit_cache(const FormatSpec& spec) {
    Registry& reg = registry();
    // Held from the search to the push_back, so that two threads asking for the same new list
    // cannot register two caches. Building a cache under the lock fills no cell.
    const std::lock_guard lock(reg.mutex);
    for (const auto& cache : reg.caches) {
        if (same_ratios(cache->ratios(), spec.ratios)) return cache;
    }
    auto cache = std::make_shared<const FormatFitCache>(spec.ratios);
    reg.caches.push_back(cache);
    return cache;
}

}  // namespace kestrine
