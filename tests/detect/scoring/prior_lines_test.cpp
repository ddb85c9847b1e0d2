#include "detect/scoring/prior_lines.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine {
namespace {

using Lines = std::vector<std::uint64_t>;

PerforationPrior prior_at(double low, double high, bool vertical) {
    PerforationPrior p;
    p.low = low;
    p.high = high;
    p.vertical = vertical;
    return p;
}

TEST(BandBoundaryPositions, AddsTheRoundedBoundariesAwayFromOtherLines) {
    struct Case {
        const char* name;
        Lines lines;
        std::optional<PerforationPrior> prior;
        LineOrientation orientation;
        Lines expected;
    };
    const auto cols = LineOrientation::columns;
    const auto rows = LineOrientation::rows;
    const Case cases[] = {
        {"both, halves away from zero", {50}, prior_at(20.5, 149.4, true), cols, {21, 50, 149}},
        {"2 away is too close, 3 is not", {19, 152}, prior_at(20.5, 149.4, true), cols, {19, 149, 152}},
        {"outside [2, L - 2)", {50}, prior_at(1.4, 197.5, true), cols, {50}},
        {"just inside [2, L - 2)", {50}, prior_at(1.5, 197.4, true), cols, {2, 50, 197}},
        {"high too close to low", {50}, prior_at(100.2, 101.4, true), cols, {50, 100}},
        {"negative and huge positions", {50}, prior_at(-30.0, 1e30, true), cols, {50}},
        {"rows need horizontal bands", {50}, prior_at(20.0, 149.0, false), rows, {20, 50, 149}},
        {"bands across the lines", {50}, prior_at(20.0, 149.0, false), cols, {50}},
        {"bands across the lines (rows)", {50}, prior_at(20.0, 149.0, true), rows, {50}},
        {"no prior", {50}, std::nullopt, cols, {50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(band_boundary_positions(c.lines, c.prior, c.orientation, 200), c.expected) << c.name;
    }
}

// A horizontal edge at row 30 inside columns 40 .. 79 only, with the
// opposite edge outside them so that the whole rows cancel.
LumaRaster inner_edge_raster() {
    LumaRaster r{SampleVector(120 * 80, 0.5), 120, 80};
    for (std::uint64_t y = 30; y < 80; ++y) {
        for (std::uint64_t x = 0; x < 120; ++x) r.samples[x + 120 * y] = x >= 40 && x < 80 ? 0.75 : 0.25;
    }
    return r;
}

TEST(SpanProfilePeaks, OnlyAUsableStripAddsPeaks) {
    const LumaRaster r = inner_edge_raster();
    struct Case {
        const char* name;
        double low, high;
        bool adds;
    };
    const Case cases[] = {
        // g = 3.968: columns 39 .. 79.
        {"strip of the edge", 35.2, 84.8, true},
        // g = 0.4: columns 40 .. 44, five of them.
        {"five columns", 40.0, 45.0, true},
        // g = 0.32: columns 40 .. 43, four are too few.
        {"four columns", 40.0, 44.0, false},
        // The end at round(260 - 17.6) = 242 lies beyond the 120 columns.
        {"beyond the raster", 40.0, 260.0, false},
    };
    for (const auto& c : cases) {
        const Lines got = span_profile_peaks({5}, r, prior_at(c.low, c.high, true), LineOrientation::rows);
        if (c.adds) {
            // The smoothed step is a plateau over rows 28 .. 32; the spacing
            // of 3 splits it into two lines.
            EXPECT_EQ(got, (Lines{5, 28, 31})) << c.name;
        } else {
            EXPECT_EQ(got, Lines{5}) << c.name;
        }
    }
    // Bands along the lines being built leave them alone.
    EXPECT_EQ(span_profile_peaks({5}, r, prior_at(35.2, 84.8, false), LineOrientation::rows), Lines{5});
    EXPECT_EQ(span_profile_peaks({5}, r, std::nullopt, LineOrientation::rows), Lines{5});
    // A peak within 2 of a listed line is dropped; 3 away it stays.
    EXPECT_EQ(span_profile_peaks({30}, r, prior_at(35.2, 84.8, true), LineOrientation::rows), (Lines{30}));
    EXPECT_EQ(span_profile_peaks({25}, r, prior_at(35.2, 84.8, true), LineOrientation::rows), (Lines{25, 28, 31}));
}

}  // namespace
}  // namespace kestrine
