#include "detect/io/raster_stats.hpp"

#include "numeric.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrine {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Quantile, SelectsTheRoundedRankUnderTotalOrder) {
    struct Case {
        std::vector<double> values;
        double q;
        double expected;
    };
    const Case cases[] = {
        {{}, 0.5, 0.0},
        {{3, 1, 2}, 0.5, 2},
        {{1, 2, 3, 4}, 0.5, 3},  // rank 1.5 rounds up: the upper middle, not the mean
        {{4, 2, 3, 1}, -1.0, 1},
        {{4, 2, 3, 1}, 2.0, 4},
        {{4, 2, 3, 1}, kNaN, 1},
        {{5, 1, 9, 3, 7}, 0.375, 5},  // rank 1.5 -> 2
        {{5, 1, 9, 3, 7}, 0.37, 3},   // rank 1.48 -> 1
        {{2, kInf, 1, -kInf}, 0.0, -kInf},
        {{2, kNaN, 1, -kInf}, 1.0, kNaN},  // a not-a-number orders last
    };
    for (const auto& c : cases) {
        const double got = quantile(c.values, c.q);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.expected))
            << "q " << c.q << " of " << c.values.size() << " values: " << got;
    }
}

TEST(Quantile, OrdersSignedZerosAndSignedNotANumbers) {
    const std::vector<double> zeros = {0.0, -0.0};
    EXPECT_TRUE(std::signbit(quantile(zeros, 0.0)));
    EXPECT_FALSE(std::signbit(quantile(zeros, 1.0)));
    const std::vector<double> nans = {1.0, kNaN, -kNaN, -kInf};
    const double lowest = quantile(nans, 0.0);
    EXPECT_TRUE(std::isnan(lowest) && std::signbit(lowest));
    const double highest = quantile(nans, 1.0);
    EXPECT_TRUE(std::isnan(highest) && !std::signbit(highest));
}

TEST(Quantile, HighRanksOfLargeInputsMatchAFullSort) {
    // Ranks in the top sixty-fourth take a one-pass path of their own; it
    // must pick the same bits as ordering everything, with ties, signed
    // zeros and not-a-numbers among the values and in every input order.
    std::uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    };
    const double specials[] = {0.0, -0.0, kNaN, -kNaN, kInf, -kInf, 1.0};
    for (const std::size_t n : {64u, 65u, 1000u, 4099u}) {
        for (const int order : {0, 1, 2}) {  // shuffled, rising, falling
            std::vector<double> values(n);
            for (double& v : values) {
                const std::uint64_t r = next();
                // Few distinct levels: many ties.
                v = r % 17 == 0 ? specials[r % 7] : static_cast<double>(r % 50) / 49.0;
            }
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end(),
                      [](double a, double b) { return total_less(a, b); });
            if (order == 1) values = sorted;
            if (order == 2) values.assign(sorted.rbegin(), sorted.rend());
            for (const double q : {0.99, 0.999, 1.0, 0.9, 0.5}) {
                const auto rank = static_cast<std::size_t>(std::llround(q * double(n - 1)));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(quantile(values, q)),
                          std::bit_cast<std::uint64_t>(sorted[rank]))
                    << "q " << q << " of " << n << " values, order " << order;
            }
        }
    }
}

LumaRaster filled(std::uint64_t w, std::uint64_t h, double v) {
    return test_support::flat_raster(w, h, v);
}

TEST(BorderMedian, SinglePixelAndDoubledCorners) {
    EXPECT_EQ(border_median(filled(1, 1, 0.25)), 0.25);
    // 2 x 4: the corners are taken twice (8 samples of 0) and the four side
    // pixels once (4 of 1); rank 5.5 -> 6 of 12 is a 0. Counting each corner
    // once would make it 4 of each and pick a 1.
    LumaRaster r = filled(2, 4, 1.0);
    for (const std::uint64_t i : {0, 1, 6, 7}) r.samples[i] = 0.0;
    EXPECT_EQ(border_median(r), 0.0);
    // 2 x 3 with rows 0, 0.5, 1: the samples are 0 0 1 1 from the top and
    // bottom lines, then 0 0 0.5 0.5 1 1 from the sides; rank 4.5 -> 5 of the
    // ten is 0.5. Leaving out the top corners from the sides would give 1.
    const LumaRaster rows{{0.0, 0.0, 0.5, 0.5, 1.0, 1.0}, 2, 3};
    EXPECT_EQ(border_median(rows), 0.5);
}

TEST(BorderMedian, StepsAlongTheBorderByTheShortSide) {
    // Border pixels at multiples of `period` along their line are 1, the rest
    // 0: the median is 1 exactly when the step is a multiple of the period.
    struct Case {
        std::uint64_t w, h, period;
        double expected;
    };
    const Case cases[] = {
        {1200, 800, 5, 1.0},  // step 5
        {320, 200, 5, 0.0},   // step 1
        {200, 319, 5, 0.0},   // step 1: 200 / 160 rounds down
        {960, 640, 4, 1.0},   // step 4
        {960, 640, 5, 0.0},
    };
    for (const auto& c : cases) {
        LumaRaster r = filled(c.w, c.h, 0.0);
        for (std::uint64_t x = 0; x < c.w; x += c.period) {
            r.samples[x] = 1.0;
            r.samples[x + c.w * (c.h - 1)] = 1.0;
        }
        for (std::uint64_t y = 0; y < c.h; y += c.period) {
            r.samples[c.w * y] = 1.0;
            r.samples[c.w - 1 + c.w * y] = 1.0;
        }
        EXPECT_EQ(border_median(r), c.expected) << c.w << "x" << c.h << " period " << c.period;
    }
}

}  // namespace
}  // namespace kestrine
