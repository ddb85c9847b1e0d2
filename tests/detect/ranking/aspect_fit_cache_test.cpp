/*
 * Checks three routes to the same aspect-fit numbers against each other and against worked values.
 * aspect_fit scores a single width and height, fill_fit_ranges gathers the heights of one width
 * that fit above 0.05 into runs, and fit_height_windows bounds the heights that can reach a given
 * need. FormatFitCache keeps the runs per width, shared between equal ratio lists and between
 * threads. Later tests lean on the earlier ones: aspect_fit is pinned by hand-computed values,
 * then serves as the reference for scans of every height.
 */
#include "detect/ranking/aspect_fit_cache.hpp"

#include "fault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace kestrine {

// gtest finds this by argument-dependent lookup, which does not see into the unnamed namespace
// below, so it has to stand in kestrine itself beside HeightWindow.
void PrintTo(const HeightWindow& w, std::ostream* os) { *os << w.low << ".." << w.high; }

namespace {

// The two ends of a run without its fits, so that expected runs can be written as plain pairs of
// heights.
struct RunShape {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};

// The last height is start + size - 1: 84 fits from height 163 end at 246. An empty run would come
// out with its last height below its first.
std::vector<RunShape> shapes(const std::vector<FitRange>& runs) {
    std::vector<RunShape> out;
    for (const auto& r : runs) out.push_back({r.start, r.start + r.values.size() - 1});
    return out;
}

bool operator==(const RunShape& a, const RunShape& b) {
    return a.first == b.first && a.last == b.last;
}

void PrintTo(const RunShape& r, std::ostream* os) { *os << r.first << ".." << r.last; }

TEST(FillFitRanges, RunsOfTheWorkedExamples) {
    // The cases hold non-owning spans, so these arrays must outlive the table.
    const std::array<double, 2> three_two{1.5, 2.0 / 3.0};
    const std::array<double, 2> six_seventeen{3.0, 1.0 / 3.0};
    const std::array<double, 1> square{1.0};
    // A height is kept while |ln t| < 0.95 * 0.22 = 0.209, a factor of about 1.232 either way. For
    // 1.5 at width 300 the centre is 200, and 162.3 .. 246.5 leaves the whole heights 163 to 246.
    struct Case {
        std::string name;
        std::span<const double> ratios;
        std::uint64_t width;
        std::vector<RunShape> runs;
    };
    const Case cases[] = {
        {"3:2 at 300", three_two, 300, {{163, 246}, {366, 554}}},
        // Only 3.0 contributes: the heights of 1/3 lie beyond 1200.
        {"6x17 at 1200", six_seventeen, 1200, {{325, 492}}},
        {"square at 1", square, 1, {{1, 1}}},
        {"3:2 at 0", three_two, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shapes(fill_fit_ranges(c.ratios, c.width)), c.runs) << c.name;
    }
    // shapes() drops the fits, so a stored value is checked separately here.
    EXPECT_EQ(fill_fit_ranges(square, 1)[0].values, std::vector<double>{1.0});
}

TEST(AspectFit, WorkedValues) {
    const std::array<double, 2> three_two{1.5, 2.0 / 3.0};
    struct Case {
        std::uint64_t width, height;
        double fit;
    };
    const Case cases[] = {
        {300, 200, 1.0},
        {300, 190, 0.76685},  // 1 - ln((300 / 190) / 1.5) / 0.22
        {300, 450, 1.0},      // the other orientation
        {300, 300, 0.0},      // t = 1 / 1.5 lies outside [0.8, 1.25] for both ratios
        {300, 246, 0.05903},  // the last height of the first run (247 gives 0.0405)
    };
    // The expected fits are rounded to five decimals, hence a tolerance instead of equality.
    for (const auto& c : cases) {
        EXPECT_NEAR(aspect_fit(three_two, c.width, c.height), c.fit, 5e-5)
            << c.width << "x" << c.height;
    }
}

// The windows only skip heights that cannot fit: every cell must equal the
// runs of a plain scan of all heights 1 to 1200.
TEST(FillFitRanges, WindowsAgreeWithAScanOfEveryHeight) {
    for (const char* name : {"auto", "half_frame", "6x17", "65x24", "6x6"}) {
        const FormatSpec spec = format_spec(name);
        // Width 0 is included: the scan must then find no fit and the filled ranges must be empty
        // too.
        for (std::uint64_t width = 0; width <= 1200; ++width) {
            std::vector<FitRange> scan;
            for (std::uint64_t n = 1; n <= 1200; ++n) {
                const double fit = aspect_fit(spec.ratios, width, n);
                // Written as a negation so that a not-a-number fit would be skipped as well.
                if (!(fit > 0.05)) continue;
                // A height extends the last run only if it directly follows it. At width 300 with
                // 3:2, heights 247 to 365 are skipped, so 366 opens a second run.
                if (!scan.empty() && scan.back().start + scan.back().values.size() == n) {
                    scan.back().values.push_back(fit);
                } else {
                    scan.push_back({n, {fit}});
                }
            }
            ASSERT_EQ(fill_fit_ranges(spec.ratios, width), scan) << name << " width " << width;
        }
    }
}

// The ranking skips every height outside the windows, so a height that
// reaches the need but falls outside would drop a rectangle from the ranking.
TEST(FitHeightWindows, HoldEveryHeightThatReachesTheNeed) {
    std::vector<HeightWindow> windows;
    for (const char* name : {"auto", "half_frame", "6x17", "65x24", "6x6", "35mm", "6x8"}) {
        const FormatSpec spec = format_spec(name);
        for (const std::uint64_t width : {1u, 2u, 57u, 300u, 641u, 999u, 1200u}) {
            // The needs start just above 0.05, the limit below which no fit is stored, and end at
            // a perfect fit.
            for (const double least : {0.0500001, 0.3, 0.77, 0.95, 0.9999, 1.0}) {
                fit_height_windows(spec.ratios, width, least, windows);
                const std::string where =
                    std::string(name) + " width " + std::to_string(width) + " need " +
                    std::to_string(least);
                // Windows must ascend with at least one height between neighbours; touching ones
                // such as 1..5 and 6..9 fail, since 5 + 1 is not below 6. Starting at 1 also
                // covers an empty list.
                for (std::size_t i = 1; i < windows.size(); ++i) {
                    ASSERT_LT(windows[i - 1].high + 1, windows[i].low) << where;
                }
                // Sums high - low, one less than the number of heights in each window. Both ends
                // are cut to 1200, so a window wholly beyond that adds nothing.
                std::uint64_t held = 0;
                for (const HeightWindow& w : windows) {
                    ASSERT_LE(w.low, w.high) << where;
                    held += std::min<std::uint64_t>(w.high, 1200) -
                            std::min<std::uint64_t>(w.low, 1200);
                }
                for (std::uint64_t n = 1; n <= 1200; ++n) {
                    if (!(aspect_fit(spec.ratios, width, n) >= least)) continue;
                    const bool inside = std::any_of(windows.begin(), windows.end(),
                                                    [&](const HeightWindow& w) {
                                                        return w.low <= n && n <= w.high;
                                                    });
                    ASSERT_TRUE(inside) << where << ", height " << n;
                }
                // Near a perfect fit the windows shrink to a few heights per
                // ratio; the ranking's gain rests on that.
                if (least == 1.0) {
                    // A window such as 198..202 adds 4, so the limit allows one window of that
                    // size per ratio.
                    EXPECT_LE(held, 4 * spec.ratios.size()) << where;
                }
            }
        }
    }
}

TEST(FitHeightWindows, WorkedWindowsAndNeedsOutsideTheFitRange) {
    const std::array<double, 2> three_two{1.5, 2.0 / 3.0};
    // A need that rules out no height gives a single window over the whole integer range. Adding
    // one to its upper end would wrap to 0.
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string name;
        double least;
        std::vector<HeightWindow> windows;
    };
    const Case cases[] = {
        // Around 300 / 1.5 = 200 and 300 * 1.5 = 450, one height of margin
        // below and two above.
        {"a perfect fit", 1.0, {{198, 202}, {448, 452}}},
        // |ln t| <= 0.022, with exp(0.022) bounded by 1 + 0.022 + 0.022^2 =
        // 1.022484: 195.6 .. 204.5 and 440.1 .. 460.1, widened.
        {"a fit of 0.9", 0.9, {{194, 206}, {439, 462}}},
        {"above any fit", 1.0000001, {}},
        {"no need", 0.0, {{0, kAll}}},
        {"a negative need", -3.0, {{0, kAll}}},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), {{0, kAll}}},
    };
    std::vector<HeightWindow> windows{{1, 2}};  // replaced, not appended to
    // The same vector goes through every case, so the empty result expected after two filled ones
    // also shows that old windows are cleared.
    for (const Case& c : cases) {
        fit_height_windows(three_two, 300, c.least, windows);
        EXPECT_EQ(windows, c.windows) << c.name;
    }
}

// Probes both sides of the run edges: 162 and 163 at the start of the first run, 300 in the gap
// between the runs, 555 just past the second. A height outside the runs gives no value, not a fit
// of zero.
TEST(FormatFitCache, ReadsFitsFromTheRuns) {
    const auto cache = format_fit_cache(format_spec("6x9"));
    EXPECT_EQ(cache->fit(300, 200), 1.0);
    EXPECT_NEAR(cache->fit(300, 190).value(), 0.76685, 5e-6);
    EXPECT_FALSE(cache->fit(300, 162).has_value());
    EXPECT_TRUE(cache->fit(300, 163).has_value());
    EXPECT_FALSE(cache->fit(300, 300).has_value());
    EXPECT_FALSE(cache->fit(300, 555).has_value());
    EXPECT_TRUE(cache->cell(0).empty());
    EXPECT_EQ(cache->cell(300), fill_fit_ranges(cache->ratios(), 300));
    EXPECT_THROW(cache->cell(1201), InternalFault);
}

TEST(FormatFitCache, EqualRatioListsShareOneCache) {
    const std::array<FormatSpec, 5> specs = {format_spec("6x9"), format_spec("35mm"),
                                             format_spec("auto"), format_spec("6x9"),
                                             format_spec("no such format")};
    // The caches are compared by pointer, so equality means one shared object. 6x9 and 35mm share
    // theirs although their area_norm differs; the unknown name falls back to the ratios of auto.
    const auto caches = format_fit_cache(specs);
    ASSERT_EQ(caches.size(), 5u);
    EXPECT_EQ(caches[0], caches[1]);
    EXPECT_EQ(caches[0], caches[3]);
    EXPECT_EQ(caches[2], caches[4]);
    EXPECT_NE(caches[0], caches[2]);
    EXPECT_EQ(caches[0], format_fit_cache(format_spec("35mm")));

    // Lists compare as reals, element by element: -0.0 matches 0.0, a
    // not-a-number never matches, and a prefix is a different list.
    const std::array<double, 2> signed_zero{-0.0, 7.25};
    const std::array<double, 2> zero{0.0, 7.25};
    const std::array<double, 1> prefix{0.0};
    const std::array<double, 1> nan{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(format_fit_cache(FormatSpec{signed_zero, 0.5}),
              format_fit_cache(FormatSpec{zero, 0.5}));
    EXPECT_NE(format_fit_cache(FormatSpec{prefix, 0.5}), format_fit_cache(FormatSpec{zero, 0.5}));
    EXPECT_NE(format_fit_cache(FormatSpec{nan, 0.5}), format_fit_cache(FormatSpec{nan, 0.5}));
}

TEST(FormatFitCache, ConcurrentReadersShareEachCellsOneComputation) {
    // A list no other test asks for, nor an earlier run of this one in the
    // same process, so every cell starts empty.
    static int runs = 0;
    const double ratio = 1.7 + 0.01 * runs++;
    const std::array<double, 2> ratios{ratio, 1.0 / ratio};
    const auto cache = format_fit_cache(FormatSpec{ratios, 0.5});
    // The counter also holds fills made by earlier tests, so only its increase counts. Nothing
    // else may fill cells until it is read again.
    const std::uint64_t filled_before = fit_cells_filled();

    constexpr std::size_t kThreads = 12;
    constexpr std::uint64_t kCells = FormatFitCache::kMaxWidth + 1;
    // Sized in full before the threads start: each thread writes only to its own row and nothing
    // reallocates, so no lock is needed.
    std::vector<std::vector<const std::vector<FitRange>*>> seen(
        kThreads, std::vector<const std::vector<FitRange>*>(kCells));
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads walk up and half down from staggered starts, so
            // that first reads of the same cell collide.
            for (std::uint64_t i = 0; i < kCells; ++i) {
                // Each thread visits every cell once, since i covers kCells consecutive steps
                // modulo kCells. Thread 3 starts at step 291 and, being odd, reads width 1200 -
                // 291 = 909 first.
                const std::uint64_t step = (t * 97 + i) % kCells;
                const std::uint64_t w = t % 2 == 0 ? step : kCells - 1 - step;
                seen[t][w] = &cache->cell(w);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Read after the joins, so the fills of all threads are in. A cell computed twice would push
    // the increase above kCells.
    EXPECT_EQ(fit_cells_filled() - filled_before, kCells);
    for (std::uint64_t w = 0; w < kCells; ++w) {
        // Equal addresses prove that the threads got the same stored cell, not just equal copies;
        // the contents are compared once after that.
        for (std::size_t t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][w], seen[0][w]) << w;
        ASSERT_EQ(*seen[0][w], fill_fit_ranges(ratios, w)) << w;
    }
}

}  // namespace
}  // namespace kestrine
