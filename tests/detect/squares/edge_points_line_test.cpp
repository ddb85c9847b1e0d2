#include "detect/squares/edge_points_line.hpp"

#include "detect/squares/gap_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrine {
namespace {

using testing::draw_raster;

// 200 x 512 rasters; the rows sampled are 51, 57, ..., 459 (69 rows) and
// the columns 94..106 around x0 = 100.
constexpr std::uint64_t kWidth = 200;
constexpr std::uint64_t kHeight = 512;

// A left edge (0.9 before column `edge(y)`, 0.3 from it), or flat 0.3 where
// edge(y) is none.
LumaRaster left_edge(std::function<std::optional<std::int64_t>(std::uint64_t)> edge) {
    return draw_raster(kWidth, kHeight, [&](std::int64_t x, std::uint64_t y) {
        const std::optional<std::int64_t> e = edge(y);
        return e && x < *e ? 0.9 : 0.3;
    });
}

// The number of the sampled row at or above y (rows above 51 count as 0).
std::uint64_t sample_index(std::uint64_t y) { return y < 51 ? 0 : (y - 51) / 6; }

TEST(FitEdgePointsLine, StatusFromPointCountCentringAndResiduals) {
    struct Case {
        const char* name;
        std::function<std::optional<std::int64_t>(std::uint64_t)> edge;
        double direction;
        EdgeFitStatus status;
        std::optional<double> slope;
    };
    const Case cases[] = {
        {"straight", [](std::uint64_t) { return 100; }, 1.0, EdgeFitStatus::kGood, 0.0},
        // The step rises toward the inside when looked at as a right edge.
        {"wrong direction", [](std::uint64_t) { return 100; }, -1.0, EdgeFitStatus::kNone, 0.0},
        {"leaning",
         [](std::uint64_t y) {
             return 100 + static_cast<std::int64_t>(
                              round_half_even((static_cast<double>(y) - 256.0) * 0.02));
         },
         1.0, EdgeFitStatus::kGood, std::nullopt},
        // Points in the upper rows only: their mean row is 0.3 H.
        {"upper half only",
         [](std::uint64_t y) -> std::optional<std::int64_t> {
             if (y < 256) return 100;
             return std::nullopt;
         },
         1.0, EdgeFitStatus::kNone, 0.0},
        // 28 rows about the middle are enough for a line, too few for a good one.
        {"28 rows",
         [](std::uint64_t y) -> std::optional<std::int64_t> {
             if (sample_index(y) >= 20 && sample_index(y) < 48) return 100;
             return std::nullopt;
         },
         1.0, EdgeFitStatus::kWeak, 0.0},
        {"27 rows",
         [](std::uint64_t y) -> std::optional<std::int64_t> {
             if (sample_index(y) >= 20 && sample_index(y) < 47) return 100;
             return std::nullopt;
         },
         1.0, EdgeFitStatus::kNone, 0.0},
        // Residuals of about 1 column: every point an inlier, the line ragged.
        {"zigzag", [](std::uint64_t y) { return sample_index(y) % 2 == 0 ? 99 : 101; }, 1.0,
         EdgeFitStatus::kWeak, std::nullopt},
        // Two rows in five 4 columns off: 60 % inliers.
        {"outliers", [](std::uint64_t y) { return sample_index(y) % 5 < 2 ? 104 : 100; }, 1.0,
         EdgeFitStatus::kNone, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EdgePointsLine line = fit_edge_points_line(left_edge(c.edge), 100, c.direction);
        EXPECT_EQ(line.status, c.status);
        if (c.slope) {
            EXPECT_EQ(line.slope, *c.slope);
        }
    }
    const EdgePointsLine leaning = fit_edge_points_line(left_edge(cases[2].edge), 100, 1.0);
    EXPECT_NEAR(leaning.slope, 0.02, 1e-3);
}

// Where two columns step down equally the later one is the point: the upper
// rows fall 0.75, 0.5, 0.25 over columns 99..101, the lower rows 0.75 to
// 0.25 at 101; all points lie on column 101.
TEST(FitEdgePointsLine, EqualStepsGoToTheLaterColumn) {
    const LumaRaster r = draw_raster(kWidth, kHeight, [](std::int64_t x, std::uint64_t y) {
        if (x <= 99) return 0.75;
        if (x >= 101) return 0.25;
        return y < 256 ? 0.5 : 0.75;
    });
    EXPECT_EQ(fit_edge_points_line(r, 100, 1.0), (EdgePointsLine{EdgeFitStatus::kGood, 0.0}));
}

}  // namespace
}  // namespace kestrine
