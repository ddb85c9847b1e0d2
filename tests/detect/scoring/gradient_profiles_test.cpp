#include "detect/scoring/gradient_profiles.hpp"

#include "detect/scoring/profile_fixtures.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

using Lines = std::vector<std::uint64_t>;

LumaRaster filled(std::uint64_t w, std::uint64_t h, double v) { return test_support::flat_raster(w, h, v); }

void set(LumaRaster& r, std::uint64_t x, std::uint64_t y, double v) { test_support::put_pixel(r, x, y, v); }

TEST(GradientProfiles, UniformRasterHasNoLinesAndTheFloorScale) {
    const GradientProfiles p = gradient_profiles(filled(60, 40, 0.5), std::nullopt);
    EXPECT_EQ(p.row_profile, std::vector<double>(40, 0.0));
    EXPECT_EQ(p.column_profile, std::vector<double>(60, 0.0));
    EXPECT_EQ(p.row_lines, Lines{});
    EXPECT_EQ(p.column_lines, Lines{});
    EXPECT_EQ(p.scale, 1e-6);
}

TEST(GradientProfiles, ProfilesAreSmoothedMeanStepMagnitudes) {
    // A horizontal edge between rows 4 and 5 (0.25 above, 0.75 below):
    // R[5] = |30 x 0.5| / 30 = 0.5, smoothed with a half window of 2 into
    // 0.1 over rows 3 .. 7. The first row has no step of its own.
    LumaRaster r = filled(30, 20, 0.25);
    for (std::uint64_t y = 5; y < 20; ++y) {
        for (std::uint64_t x = 0; x < 30; ++x) set(r, x, y, 0.75);
    }
    const GradientProfiles p = gradient_profiles(r, std::nullopt);
    std::vector<double> rows(20, 0.0);
    for (std::uint64_t y = 3; y <= 7; ++y) rows[y] = 0.5 / 5.0;
    EXPECT_EQ(p.row_profile, rows);
    EXPECT_EQ(p.column_profile, std::vector<double>(30, 0.0));
    EXPECT_EQ(p.scale, 0.1);  // rank round(0.95 x 19) = 18 of the rows; columns give 0

    // The same edge between rows 0 and 1: R[0] stays 0, so the first
    // window holds R[0], R[1] = 0.5 and R[2].
    LumaRaster top = filled(30, 20, 0.75);
    for (std::uint64_t x = 0; x < 30; ++x) set(top, x, 0, 0.25);
    EXPECT_EQ(gradient_profiles(top, std::nullopt).row_profile[0], 0.5 / 3.0);
}

TEST(GradientProfiles, OppositeStepsAlongAColumnCancel) {
    // An edge at column 10, bright on the left in the upper half of the rows
    // and on the right in the lower half: no column line, unlike the same
    // edge with one polarity.
    LumaRaster mixed = filled(40, 20, 0.25);
    LumaRaster uniform = filled(40, 20, 0.25);
    for (std::uint64_t y = 0; y < 20; ++y) {
        for (std::uint64_t x = 0; x < 40; ++x) {
            if ((x < 10) == (y < 10)) set(mixed, x, y, 0.75);
            if (x >= 10) set(uniform, x, y, 0.75);
        }
    }
    const GradientProfiles cancelled = gradient_profiles(mixed, std::nullopt);
    EXPECT_EQ(cancelled.column_profile, std::vector<double>(40, 0.0));
    EXPECT_EQ(cancelled.column_lines, Lines{});

    const GradientProfiles kept = gradient_profiles(uniform, std::nullopt);
    EXPECT_EQ(kept.column_profile[10], 0.5 / 5.0);
    EXPECT_FALSE(kept.column_lines.empty());
}

// Edges that only the strip between the perforation rows shows: a step at
// row 60 that rises inside columns 50 .. 149 and falls by as much outside,
// so the steps of the whole row cancel. Columns 50 and 150 carry vertical
// edges in the lower half.
LumaRaster strip_edge_raster() {
    LumaRaster r = filled(200, 120, 0.5);
    for (std::uint64_t y = 60; y < 120; ++y) {
        for (std::uint64_t x = 0; x < 200; ++x) set(r, x, y, x >= 50 && x < 150 ? 0.75 : 0.25);
    }
    return r;
}

LumaRaster transposed(const LumaRaster& r) {
    LumaRaster t{SampleVector(r.samples.size()), r.height, r.width};
    for (std::uint64_t y = 0; y < r.height; ++y) {
        for (std::uint64_t x = 0; x < r.width; ++x) t.samples[y + t.width * x] = r.samples[x + r.width * y];
    }
    return t;
}

TEST(GradientProfiles, PriorAddsItsBoundariesAndTheStripPeaks) {
    const LumaRaster r = strip_edge_raster();
    const GradientProfiles plain = gradient_profiles(r, std::nullopt);
    EXPECT_EQ(plain.row_lines, Lines{});
    EXPECT_EQ(plain.column_lines, (Lines{48, 51, 148, 151}));

    // Vertical bands: low and high join the column lines; the strip runs
    // over columns round(40 + 9.6) = 50 to round(160 - 9.6) = 150, where the
    // step at row 60 no longer cancels.
    PerforationPrior prior;
    prior.low = 40.0;
    prior.high = 160.0;
    prior.vertical = true;
    const GradientProfiles with = gradient_profiles(r, prior);
    EXPECT_EQ(with.column_lines, (Lines{40, 48, 51, 148, 151, 160}));
    EXPECT_EQ(with.row_lines, (Lines{58, 61}));
    EXPECT_EQ(with.row_profile, plain.row_profile);  // the record keeps the whole-raster profiles
    EXPECT_EQ(with.scale, plain.scale);

    // The same picture turned on its side with horizontal bands: rows and
    // columns trade places.
    prior.vertical = false;
    const GradientProfiles side = gradient_profiles(transposed(r), prior);
    EXPECT_EQ(side.row_lines, with.column_lines);
    EXPECT_EQ(side.column_lines, with.row_lines);
}

}  // namespace
}  // namespace kestrine
