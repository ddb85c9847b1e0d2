#include "detect/sprockets/perforation_prior.hpp"

#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

LumaRaster filled(std::uint64_t w, std::uint64_t h, double v) {
    return test_support::flat_raster(w, h, v);
}

// Paints the rows (or, for `vertical`, the columns) [from, to) with v.
void paint_lines(LumaRaster& r, bool vertical, std::uint64_t from, std::uint64_t to, double v) {
    for (std::uint64_t y = 0; y < r.height; ++y) {
        for (std::uint64_t x = 0; x < r.width; ++x) {
            const std::uint64_t line = vertical ? x : y;
            if (line >= from && line < to) r.samples[x + r.width * y] = v;
        }
    }
}

// Two rows of holes centred at 40 and 760 with pitch 118: 720 / 29.02 =
// 24.81 pixels per millimetre across, 118 / 4.75 = 24.84 along. The film
// base lies in rows 52 .. 87 (after the first band, before floor(low - 1))
// and 712 .. 747 (from ceil(high + 1), before the second band's start - 2).
std::vector<PerforationBand> example_bands(bool vertical) {
    return {{vertical, 30, 50, 118.0}, {vertical, 750, 770, 118.0}};
}

LumaRaster example_raster(bool vertical, std::uint64_t across) {
    LumaRaster r = vertical ? filled(800, across, 0.9) : filled(across, 800, 0.9);
    paint_lines(r, vertical, 52, 88, 0.35);
    paint_lines(r, vertical, 712, 748, 0.45);
    // Dark guard lines just outside both strips: a strip taken one line too
    // long would pull the median down to 0.35.
    for (std::uint64_t line : {51u, 88u, 711u, 748u}) paint_lines(r, vertical, line, line + 1, 0.1);
    return r;
}

TEST(EstimatePerforationPrior, RowsAtFortyAndSevenSixtyWithPitch118) {
    for (bool vertical : {false, true}) {
        const std::optional<PerforationPrior> prior =
            estimate_perforation_prior(example_raster(vertical, 100), example_bands(vertical));
        ASSERT_TRUE(prior.has_value()) << vertical;
        EXPECT_EQ(prior->vertical, vertical);
        EXPECT_NEAR(prior->scale_rows, 24.81, 0.005);
        EXPECT_NEAR(prior->low, 89.6, 0.05);
        EXPECT_NEAR(prior->high, 710.4, 0.05);
        EXPECT_NEAR(prior->margin, 18.6, 0.05);
        // Equal numbers of samples from both strips: the element at index
        // floor(n / 2) is the first of the upper half, and only strip
        // samples (never the 0.9 around them) are taken.
        EXPECT_EQ(prior->base, 0.45) << vertical;
    }
}

TEST(EstimatePerforationPrior, FewerThanHundredBaseSamplesGiveNoBase) {
    // Five positions across: only o = 1 is sampled, one sample per row.
    const std::optional<PerforationPrior> prior =
        estimate_perforation_prior(example_raster(false, 5), example_bands(false));
    ASSERT_TRUE(prior.has_value());
    EXPECT_EQ(prior->base, std::nullopt);
    EXPECT_NEAR(prior->low, 89.6, 0.05);
}

// Bands 43 rows thick at the same centres leave 25 rows of film base on
// each side (63 .. 87 and 712 .. 736); ten positions across give o = 2 and
// 5: exactly 100 samples, enough for a base.
TEST(EstimatePerforationPrior, ExactlyHundredBaseSamplesGiveABase) {
    LumaRaster r = filled(10, 800, 0.9);
    paint_lines(r, false, 63, 88, 0.4);
    paint_lines(r, false, 712, 737, 0.4);
    const std::optional<PerforationPrior> prior =
        estimate_perforation_prior(r, {{false, 19, 61, 118.0}, {false, 739, 781, 118.0}});
    ASSERT_TRUE(prior.has_value());
    EXPECT_EQ(prior->base, 0.4);
}

TEST(EstimatePerforationPrior, BandSetsWithoutPrior) {
    struct Case {
        const char* name;
        std::vector<PerforationBand> bands;
        std::optional<bool> vertical;  // the prior's orientation, or no prior
    };
    const std::vector<Case> cases = {
        {"no bands", {}, std::nullopt},
        {"one band", {{false, 30, 50, 118.0}}, std::nullopt},
        {"pitches 40 and 45 differ by more than 10 %",
         {{false, 30, 50, 40.0}, {false, 750, 770, 45.0}}, std::nullopt},
        {"pitches 40 and 45, then a matching vertical pair",
         {{false, 30, 50, 40.0}, {false, 750, 770, 45.0}, {true, 30, 50, 118.0},
          {true, 750, 770, 118.0}},
         true},
        {"three bands of one orientation, two of them matching",
         {{false, 30, 50, 118.0}, {false, 400, 410, 60.0}, {false, 750, 770, 118.0}},
         std::nullopt},
        {"distance disagrees with the pitch by more than 8 %",
         {{false, 30, 50, 130.0}, {false, 750, 770, 130.0}}, std::nullopt},
        {"bands listed high first", {{false, 750, 770, 118.0}, {false, 30, 50, 118.0}}, false},
    };
    const LumaRaster r = filled(800, 800, 0.3);
    for (const Case& c : cases) {
        const std::optional<PerforationPrior> prior = estimate_perforation_prior(r, c.bands);
        ASSERT_EQ(prior.has_value(), c.vertical.has_value()) << c.name;
        if (!prior) continue;
        EXPECT_EQ(prior->vertical, *c.vertical) << c.name;
        EXPECT_LT(prior->low, prior->high) << c.name;
        EXPECT_NEAR(prior->low, 89.6, 0.05) << c.name;
        EXPECT_EQ(prior->base, 0.3) << c.name;
    }
}

TEST(PerforationPriorTrace, TextOfThePrior) {
    PerforationPrior prior;
    prior.low = 89.62095106822881;
    prior.high = 710.3790489317712;
    prior.scale_rows = 24.810475534114405;
    EXPECT_EQ(perforation_prior_trace_text(prior, 24.842105263157894),
              "perforation prior: vertical=false scale_rows=24.81 scale_pitch=24.84 low=89.6 "
              "high=710.4 base=None");
    prior.vertical = true;
    prior.base = 0.5;
    EXPECT_EQ(perforation_prior_trace_text(prior, 24.842105263157894),
              "perforation prior: vertical=true scale_rows=24.81 scale_pitch=24.84 low=89.6 "
              "high=710.4 base=Some(0.5)");
}

}  // namespace
}  // namespace kestrine
