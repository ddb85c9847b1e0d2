#include "detect/scoring/value_percentiles.hpp"

#include "numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrine {
namespace {

// The samples 0, 1, ..., n - 1 in a scrambled order.
LumaRaster scrambled(std::uint64_t n) {
    LumaRaster r{SampleVector(n), n, 1};
    for (std::uint64_t i = 0; i < n; ++i) r.samples[i] = static_cast<double>((i * 7919) % n);
    return r;
}

TEST(ValuePercentiles, SelectsTheRoundedRanks) {
    struct Case {
        std::uint64_t n;
        double p5, p55, p95;
    };
    const Case cases[] = {
        {1, 0, 0, 0},
        {2, 0, 1, 1},     // ranks 0.05, 0.55, 0.95 round to 0, 1, 1
        {10, 0, 5, 9},    // ranks 0.45, 4.95, 8.55
        {101, 5, 55, 95},
        {1000, 50, 549, 949},  // ranks 49.95, 549.45, 949.05
    };
    for (const auto& c : cases) {
        const RasterPercentiles p = value_percentiles(scrambled(c.n));
        EXPECT_EQ(p.p5, c.p5) << c.n;
        EXPECT_EQ(p.p55, c.p55) << c.n;
        EXPECT_EQ(p.p95, c.p95) << c.n;
    }
    const RasterPercentiles empty = value_percentiles(LumaRaster{});
    EXPECT_EQ(empty.p5, 0.0);
    EXPECT_EQ(empty.p55, 0.0);
    EXPECT_EQ(empty.p95, 0.0);
}

TEST(ValuePercentiles, RepeatedValuesAroundTheMiddleRank) {
    // Many equal samples at the middle rank must not disturb the selections
    // within the parts below and above it.
    LumaRaster r{SampleVector(21, 0.5), 21, 1};
    r.samples[3] = 0.25;
    r.samples[17] = 0.0;
    r.samples[0] = 1.0;
    r.samples[20] = 0.75;
    const RasterPercentiles p = value_percentiles(r);
    EXPECT_EQ(p.p5, 0.25);   // rank 1
    EXPECT_EQ(p.p55, 0.5);   // rank 11
    EXPECT_EQ(p.p95, 0.75);  // rank 19
}

TEST(ValuePercentiles, MatchAFullSortUnderTotalOrder) {
    // Samples without a sign bit are selected through buckets of their top
    // bits, the others as a whole; both must pick the bits a full sort under
    // the total order puts at the three ranks: -0.0 before +0.0,
    // not-a-numbers at the ends by sign. The samples come in few levels
    // (many ties), in one level, in two far-apart clusters, or crowded into
    // one bucket around a rank.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> extras = {
        {},                     // brightness-like samples only
        {nan, inf, 0.0},        // sign bits all clear
        {-0.0, 0.0, -0.0},      // signed zeros among them
        {-nan, -inf, -0.25, nan},
    };
    struct Shape {
        const char* name;
        double (*level)(std::uint64_t random, std::uint64_t i);
    };
    const Shape shapes[] = {
        {"levels", [](std::uint64_t r, std::uint64_t) { return static_cast<double>(r >> 54) / 1023.0; }},
        {"flat", [](std::uint64_t, std::uint64_t) { return 0.6; }},
        {"clusters", [](std::uint64_t r, std::uint64_t) {
             return (r >> 63) != 0 ? 0.9 + static_cast<double>(r >> 60) * 1e-9
                                   : 0.01 + static_cast<double>(r >> 60) * 1e-12;
         }},
        {"one bucket", [](std::uint64_t r, std::uint64_t i) {
             return i % 10 == 0 ? static_cast<double>(r >> 11) * 0x1.0p-53
                                : 0.75 + static_cast<double>(r >> 50) * 0x1.0p-22;
         }},
    };
    std::uint64_t state = 99;
    for (const Shape& shape : shapes) {
        for (const auto& extra : extras) {
            for (const std::uint64_t n : {1u, 2u, 3u, 20u, 333u, 4000u}) {
                LumaRaster r{SampleVector(n), n, 1};
                for (std::uint64_t i = 0; i < n; ++i) {
                    state = state * 6364136223846793005u + 1442695040888963407u;
                    r.samples[i] = shape.level(state, i);
                    if (i % 7 == 3 && !extra.empty()) r.samples[i] = extra[(state >> 20) % extra.size()];
                }
                std::vector<double> sorted(r.samples.begin(), r.samples.end());
                std::sort(sorted.begin(), sorted.end(), TotalLess{});
                const auto at = [&](double q) {
                    return std::bit_cast<std::uint64_t>(
                        sorted[static_cast<std::size_t>(std::llround(q * double(n - 1)))]);
                };
                const RasterPercentiles p = value_percentiles(r);
                SCOPED_TRACE(::testing::Message() << shape.name << ", " << n << " samples, "
                                                  << extra.size() << " extras");
                EXPECT_EQ(std::bit_cast<std::uint64_t>(p.p5), at(0.05));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(p.p55), at(0.55));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(p.p95), at(0.95));
            }
        }
    }
}

}  // namespace
}  // namespace kestrine
