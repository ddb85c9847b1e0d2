#include "detect/scoring/step_sums.hpp"

#include "detect/scoring/profile_fixtures.hpp"
#include "fault.hpp"
#include "test_support/lane_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using testing::bits_of;
using testing::noise_raster;

// Every test runs on the four-lane loops and on their fallbacks.
class StepSumsTest : public test_support::OnLanePath {};
KESTRINE_ON_BOTH_LANE_PATHS(StepSumsTest);

double at(const LumaRaster& r, std::uint64_t x, std::uint64_t y) { return r.samples[x + r.width * y]; }

// One plain loop per sum, in the order the profiles are defined by.
std::vector<double> plain_rows(const LumaRaster& r, std::uint64_t x0, std::uint64_t x1) {
    std::vector<double> out(r.height, 0.0);
    for (std::uint64_t y = 1; y < r.height; ++y) {
        double s = 0.0;
        for (std::uint64_t x = x0; x < x1; ++x) s += at(r, x, y) - at(r, x, y - 1);
        out[y] = s;
    }
    return out;
}

std::vector<double> plain_columns(const LumaRaster& r, std::uint64_t y0, std::uint64_t y1) {
    std::vector<double> out(r.width, 0.0);
    for (std::uint64_t x = 1; x < r.width; ++x) {
        double s = 0.0;
        for (std::uint64_t y = y0; y < y1; ++y) s += at(r, x, y) - at(r, x - 1, y);
        out[x] = s;
    }
    return out;
}

TEST_P(StepSumsTest, EverySumAddsInLineOrder) {
    // Odd sizes and single rows or columns reach every remainder of the
    // sweep's blocking.
    for (const auto& [w, h] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {1, 1}, {1, 9}, {9, 1}, {2, 3}, {37, 23}, {64, 17}, {131, 70}}) {
        const LumaRaster r = noise_raster(w, h, w * 1000 + h);
        const StepSums sums = step_sums(r);
        EXPECT_EQ(bits_of(sums.rows), bits_of(plain_rows(r, 0, w))) << w << " x " << h;
        EXPECT_EQ(bits_of(sums.columns), bits_of(plain_columns(r, 0, h))) << w << " x " << h;
        EXPECT_EQ(bits_of(row_step_sums(r, w / 3, w - w / 4)), bits_of(plain_rows(r, w / 3, w - w / 4)));
        EXPECT_EQ(bits_of(column_step_sums(r, h / 3, h - h / 4)), bits_of(plain_columns(r, h / 3, h - h / 4)));
    }
}

TEST_P(StepSumsTest, SignedZerosSumAsOnePlainLoop) {
    // Zeros of either sign. A row of -0.0 under a row of +0.0 has every
    // step -0.0, as has a column of -0.0 right of a column of +0.0: a sum
    // that starts from its first step instead of adding it to 0.0 ends at
    // -0.0 there. Mixed rows and columns catch other groupings.
    using SignOf = bool (*)(std::uint64_t x, std::uint64_t y, double noise);
    const SignOf signs[] = {
        [](std::uint64_t, std::uint64_t y, double noise) {
            return y % 4 == 1 || (y % 4 > 1 && noise < 0.5);
        },
        [](std::uint64_t x, std::uint64_t, double noise) {
            return x % 4 == 1 || (x % 4 > 1 && noise < 0.5);
        },
    };
    for (const auto& [w, h] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {9, 17}, {37, 23}}) {
        for (const SignOf negative : signs) {
            LumaRaster r = noise_raster(w, h, w * h);
            for (std::uint64_t y = 0; y < h; ++y) {
                for (std::uint64_t x = 0; x < w; ++x) {
                    double& v = r.samples[x + w * y];
                    v = negative(x, y, v) ? -0.0 : 0.0;
                }
            }
            const StepSums sums = step_sums(r);
            EXPECT_EQ(bits_of(sums.rows), bits_of(plain_rows(r, 0, w))) << w << " x " << h;
            EXPECT_EQ(bits_of(sums.columns), bits_of(plain_columns(r, 0, h))) << w << " x " << h;
            EXPECT_EQ(bits_of(row_step_sums(r, 0, w)), bits_of(plain_rows(r, 0, w)));
            EXPECT_EQ(bits_of(column_step_sums(r, 0, h)), bits_of(plain_columns(r, 0, h)));
        }
    }
}

TEST_P(StepSumsTest, RowsHandedInBandsGiveTheSameSums) {
    // Bands of every length around the blocks of 8, each after the row
    // before it, as a producer that never holds the whole raster hands them.
    for (const auto& [w, h] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {1, 1}, {9, 2}, {37, 23}, {64, 41}}) {
        const LumaRaster r = noise_raster(w, h, w + h);
        StepSumsBuilder builder(r.samples.data(), w, h);
        std::uint64_t y = 1;
        for (std::uint64_t band = 1; y < h; band = band % 17 + 1) {
            const std::uint64_t count = std::min(band, h - y);
            builder.add_rows(r.samples.data() + w * y, count);
            y += count;
        }
        const StepSums sums = std::move(builder).take();
        EXPECT_EQ(bits_of(sums.rows), bits_of(plain_rows(r, 0, w))) << w << " x " << h;
        EXPECT_EQ(bits_of(sums.columns), bits_of(plain_columns(r, 0, h))) << w << " x " << h;
    }
}

TEST_P(StepSumsTest, MoreRowsThanTheRasterHoldsAreAFault) {
    // Rows past the raster's height have no sums to go to, whether handed
    // in at once or after earlier bands. The rows handed in are real
    // memory, so that only the sums could overrun.
    const struct {
        std::uint64_t h;
        std::vector<std::uint64_t> bands;  // the last one is one row too many
    } cases[] = {{1, {1}}, {9, {9}}, {20, {5, 15}}, {30, {8, 21, 1}}};
    for (const auto& c : cases) {
        const std::uint64_t w = 13;
        const LumaRaster r = noise_raster(w, c.h + 32, c.h);
        StepSumsBuilder builder(r.samples.data(), w, c.h);
        std::uint64_t y = 1;
        for (std::size_t i = 0; i + 1 < c.bands.size(); ++i) {
            builder.add_rows(r.samples.data() + w * y, c.bands[i]);
            y += c.bands[i];
        }
        EXPECT_THROW(builder.add_rows(r.samples.data() + w * y, c.bands.back()), InternalFault)
            << c.h << " high, " << c.bands.back() << " rows from row " << y;
    }
}

TEST_P(StepSumsTest, OppositeStepsAlongOneLineCancel) {
    // A vertical edge at column 3, bright on the left in the upper half and
    // on the right in the lower half: its steps cancel in the column sum but
    // stay in each row's own horizontal steps.
    LumaRaster r{SampleVector(6 * 4, 0.0), 6, 4};
    for (std::uint64_t y = 0; y < 4; ++y) {
        for (std::uint64_t x = 0; x < 6; ++x) {
            const bool left = x < 3;
            r.samples[x + 6 * y] = (y < 2) == left ? 0.75 : 0.25;
        }
    }
    const StepSums sums = step_sums(r);
    EXPECT_EQ(sums.columns[3], 0.0);
    EXPECT_EQ(sums.rows[2], 0.0);  // three steps up and three down
    EXPECT_EQ(column_step_sums(r, 0, 2)[3], -1.0);
    EXPECT_EQ(column_step_sums(r, 2, 4)[3], 1.0);
    EXPECT_EQ(row_step_sums(r, 0, 3)[2], -1.5);

    std::vector<double> mags = {0.0, -1.5, 3.0};
    to_mean_magnitudes(mags, 4);
    EXPECT_EQ(mags, (std::vector<double>{0.0, 0.375, 0.75}));
}

}  // namespace
}  // namespace kestrine
