#include "detect/holder_edge_line.hpp"

#include "fault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrine {
namespace {

// A bright holder band on the left running into a darker image. The holder
// ends at column `edge` + `tilt` x (row centre - H / 2) with the pixel it
// crosses partly covered; the image is smooth dark for a few columns, then
// textured (every pixel 0.0 or 0.4) up to `texture_to`, then smooth again.
struct Scene {
    std::uint64_t width = 300;
    std::uint64_t height = 400;
    double edge = 40.0;
    double tilt = 0.0;
    double bright = 0.8;
    double dark = 0.2;
    // Added to the holder brightness from the top (-drift / 2) to the bottom.
    double drift = 0.0;
    // Added to the holder brightness per column, counted from the edge.
    double gradient = 0.0;
    // Rows (as a fraction of the height) in which the holder ends at the
    // edge; below, it reaches far into the range and shows no drop.
    double edge_rows = 1.0;
    // Likewise in the middle rows, those less than gap / 2 from the middle.
    double gap = 0.0;
    // Moves the holder's end (not the texture) in every fourth band of 40
    // rows: drops off the fitted line.
    double jag = 0.0;
    // The texture begins this many columns inside the edge.
    double texture_from = 2.75;
    std::uint64_t texture_to = 220;
};

double texture(std::uint64_t x, std::uint64_t y) {
    std::uint64_t z = x * 0x9E3779B97F4A7C15ull + y * 0xBF58476D1CE4E5B9ull;
    z ^= z >> 31;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 29;
    return (z & 1) ? 0.4 : 0.0;
}

LumaRaster render(const Scene& s) {
    LumaRaster r;
    r.width = s.width;
    r.height = s.height;
    r.samples.resize(s.width * s.height);
    const double h = double(s.height);
    for (std::uint64_t y = 0; y < s.height; ++y) {
        const double edge = s.edge + s.tilt * (double(y) + 0.5 - h / 2.0);
        const double from_middle = std::abs(double(y) + 0.5 - h / 2.0);
        const bool at_edge = double(y) < s.edge_rows * h && from_middle >= s.gap / 2.0;
        const double jagged = (y / 40) % 4 == 0 ? edge + s.jag : edge;
        const double holder_end = at_edge ? jagged : edge + 40.0;
        for (std::uint64_t x = 0; x < s.width; ++x) {
            const double holder = s.bright + s.drift * (double(y) / (h - 1.0) - 0.5) +
                                  s.gradient * (double(x) - s.edge);
            const bool textured = double(x) >= edge + s.texture_from && x < s.texture_to;
            const double image = textured ? texture(x, y) : s.dark;
            const double covered = std::clamp(holder_end - double(x), 0.0, 1.0);
            r.samples[x + s.width * y] = image + (holder - image) * covered;
        }
    }
    return r;
}

LumaRaster mirror(const LumaRaster& in) {
    LumaRaster out = in;
    for (std::uint64_t y = 0; y < in.height; ++y) {
        for (std::uint64_t x = 0; x < in.width; ++x) {
            out.samples[x + in.width * y] = in.samples[in.width - 1 - x + in.width * y];
        }
    }
    return out;
}

struct SceneCase {
    std::string name;
    Scene scene;
    std::uint64_t a = 40;
    std::uint64_t b = 240;
    // Found: the inset expected; -1: nothing found.
    int inset = 1;
    double slope_tolerance = 2e-4;
};

// The scene as drawn and asked for the left side, then mirrored and asked for
// the right side: both must agree on everything but the slope's sign.
void expect_scene(const SceneCase& c) {
    SCOPED_TRACE(c.name);
    const LumaRaster plain = render(c.scene);
    const HolderEdge left = find_holder_edge(plain, c.a, c.b, kHolderSideLeft);
    const std::uint64_t w = c.scene.width;
    const HolderEdge right =
        c.b <= w ? find_holder_edge(mirror(plain), w - c.b, w - c.a, kHolderSideRight) : left;
    if (c.inset < 0) {
        EXPECT_EQ(left.side, kHolderSideNone);
        EXPECT_EQ(right.side, kHolderSideNone);
        return;
    }
    EXPECT_EQ(left.side, kHolderSideLeft);
    EXPECT_EQ(left.inset, std::uint64_t(c.inset));
    EXPECT_NEAR(left.slope, c.scene.tilt, c.slope_tolerance);
    EXPECT_EQ(right.side, kHolderSideRight);
    EXPECT_EQ(right.inset, left.inset);
    EXPECT_EQ(right.slope, -left.slope);
}

TEST(HolderEdge, FindsTheEdgeOfABrightHolder) {
    const std::vector<SceneCase> cases = {
        {"step at the range edge", Scene{}, 40, 240, 1},
        {"step one column right", Scene{.edge = 41.0}, 40, 240, 2},
        {"step one column left", Scene{.edge = 39.0}, 40, 240, 0},
        {"edge a quarter column right", Scene{.edge = 40.25}, 40, 240, 1},
        {"edge 1.25 columns right", Scene{.edge = 41.25}, 40, 240, 2},
        {"tilted edge", Scene{.tilt = 0.01}, 40, 240, 1},
        {"tilted the other way", Scene{.tilt = -0.019}, 40, 240, 1},
        {"range start at three bands", Scene{.edge = 15.0}, 15, 240, 1},
        {"range end three bands from the side", Scene{.width = 255}, 40, 240, 1},
        {"slight drift of the holder", Scene{.drift = 0.02}, 40, 240, 1},
        {"slight gradient across the holder", Scene{.gradient = 0.005}, 40, 240, 1},
        {"holder just bright enough", Scene{.bright = 0.43}, 40, 240, 1},
        // 56 sample rows see the edge (a sample row whose five rows reach an
        // edge row counts): enough.
        {"edge missing in the middle and the last rows", Scene{.edge_rows = 0.8895, .gap = 142.0},
         40, 240, 1},
        // The drops' mean row lies 37 rows above the middle: within a tenth
        // of the height.
        {"edge over the upper 72 %", Scene{.edge_rows = 0.72}, 40, 240, 1},
        {"drops half a column off the line", Scene{.jag = 0.5}, 40, 240, 1, 1e-3},
        {"texture ends short of the far lines", Scene{.texture_to = 235}, 40, 240, 1},
    };
    for (const SceneCase& c : cases) expect_scene(c);
}

TEST(HolderEdge, DeclinesWhatIsNoHolderEdge) {
    const std::vector<SceneCase> cases = {
        {"raster 399 rows high", Scene{.height = 399}, 40, 240, -1},
        {"range narrower than half the height", Scene{}, 40, 239, -1},
        {"range start inside three bands", Scene{.edge = 14.0}, 14, 240, -1},
        {"range end inside three bands of the side", Scene{.width = 254}, 40, 240, -1},
        {"reversed range", Scene{}, 240, 40, -1},
        {"range past the raster", Scene{}, 40, 301, -1},
        {"edge too steep", Scene{.tilt = 0.021}, 40, 240, -1},
        {"edge two columns inside", Scene{.edge = 42.0}, 40, 240, -1},
        {"edge 1.75 columns outside", Scene{.edge = 38.25}, 40, 240, -1},
        {"holder brightness drifts", Scene{.drift = 0.1}, 40, 240, -1},
        {"holder not flat across", Scene{.gradient = 0.02}, 40, 240, -1},
        {"holder too dim", Scene{.bright = 0.41}, 40, 240, -1},
        {"edge over the upper half only", Scene{.edge_rows = 0.5}, 40, 240, -1},
        // Plenty of drops, but their mean row lies 40.3 rows above the middle.
        {"edge over the upper 70 %", Scene{.edge_rows = 0.7}, 40, 240, -1},
        // 55 sample rows see the edge, spread evenly over the height.
        {"edge missing in the middle", Scene{.gap = 146.0}, 40, 240, -1},
        // About a quarter of the drops lie 0.75 off the fitted line.
        {"drops a column off the line", Scene{.jag = 1.0}, 40, 240, -1},
        {"uniform image inside the edge", Scene{.texture_to = 0}, 40, 240, -1},
        {"texture reaches the edge columns", Scene{.texture_from = 2.0}, 40, 240, -1},
        {"texture reaches the far lines", Scene{.texture_to = 236}, 40, 240, -1},
    };
    for (const SceneCase& c : cases) expect_scene(c);
}

TEST(HolderEdge, AsksOnlyTheSideNamed) {
    const LumaRaster plain = render(Scene{});
    EXPECT_EQ(find_holder_edge(plain, 40, 240, kHolderSideRight).side, kHolderSideNone);
    EXPECT_EQ(find_holder_edge(plain, 40, 240, kHolderSideNone).side, kHolderSideNone);
}

TEST(HolderEdgeLineFit, FitsAndMeasuresResiduals) {
    // y = 2 + 0.5 x exactly; x has mean 1 and population variance 2.5.
    const std::vector<LinePoint> line = {{-1.0, 1.5}, {0.0, 2.0}, {2.0, 3.0}, {3.0, 3.5}};
    const LineFit fit = fit_line_least_squares(line);
    EXPECT_EQ(fit.intercept, 2.0);
    EXPECT_EQ(fit.slope, 0.5);
    EXPECT_EQ(fit.mean_x, 1.0);
    EXPECT_EQ(fit.var_x, 2.5);

    // Residuals under y = 0: 1.25 is still an inlier and 0.55 not yet an
    // outlier; the kept points keep their order.
    const std::vector<LinePoint> points = {{0.0, 1.25}, {1.0, 1.375}, {2.0, -1.25}, {3.0, 0.0},
                                           {4.0, -1.5}, {5.0, 0.55},  {6.0, -0.5625}};
    const std::vector<LinePoint> kept = retain_line_inliers(points, 0.0, 0.0);
    std::vector<double> kept_x;
    for (const LinePoint& p : kept) kept_x.push_back(p.x);
    EXPECT_EQ(kept_x, (std::vector<double>{0.0, 2.0, 3.0, 5.0, 6.0}));
    EXPECT_EQ(count_line_outliers(points, 0.0, 0.0), 5u);
}

// A raster whose column 40 is smooth and column 41 rough, mirrored as asked.
LumaRaster rough_column_raster(std::uint64_t rough_column) {
    LumaRaster r;
    r.width = 100;
    r.height = 400;
    r.samples.assign(r.width * r.height, 0.3);
    for (std::uint64_t y = 0; y < r.height; ++y) r.samples[rough_column + r.width * y] = texture(7, y);
    return r;
}

TEST(HolderEdgeRoughness, LinesRoundHalvesToEven) {
    // Columns 40.5 and 41.5 both round to the even neighbour: 40 smooth, 42
    // smooth; rounding halves away from zero would read the rough column 41
    // for the first.
    const LineFit half{0.5, 0.0, 0.0, 1.0};
    for (std::uint8_t side : {kHolderSideLeft, kHolderSideRight}) {
        SCOPED_TRACE(int(side));
        const LumaRaster raster = rough_column_raster(side == kHolderSideLeft ? 41 : 100 - 1 - 41);
        const std::uint64_t a = side == kHolderSideLeft ? 30 : 100 - 80;
        const std::uint64_t b = side == kHolderSideLeft ? 80 : 100 - 30;
        const HolderSideView view = holder_side_view(raster, a, b, side);
        EXPECT_EQ(line_roughness(view, half, 10, HolderLineKind::edge_side), 0.0);
        EXPECT_EQ(line_roughness(view, half, 11, HolderLineKind::edge_side), 0.0);
        const LineFit whole{0.0, 0.0, 0.0, 1.0};
        EXPECT_GT(line_roughness(view, whole, 11, HolderLineKind::edge_side), 3.5);
        // The far lines count inward from b - 1: offset 38 is column 41.
        EXPECT_GT(line_roughness(view, whole, 38, HolderLineKind::far_side), 3.5);
        EXPECT_EQ(line_roughness(view, whole, 37, HolderLineKind::far_side), 0.0);
    }
}

TEST(HolderEdgeRoughness, LargestPassesOverNotANumber) {
    LumaRaster raster = rough_column_raster(41);
    for (std::uint64_t y = 0; y < raster.height; ++y) {
        raster.samples[40 + raster.width * y] = std::numeric_limits<double>::quiet_NaN();
    }
    const HolderSideView view = holder_side_view(raster, 30, 80, kHolderSideLeft);
    const LineFit fit{0.0, 0.0, 0.0, 1.0};
    EXPECT_TRUE(std::isnan(line_roughness(view, fit, 10, HolderLineKind::edge_side)));
    const double rough = line_roughness(view, fit, 11, HolderLineKind::edge_side);
    EXPECT_EQ(max_line_roughness(view, fit, 10, 12, HolderLineKind::edge_side), rough);
    EXPECT_EQ(max_line_roughness(view, fit, 12, 11, HolderLineKind::edge_side), 0.0);
}

TEST(HolderEdgeRoughness, AColumnOutsideTheRasterIsAFault) {
    const LumaRaster raster = rough_column_raster(41);
    for (std::uint8_t side : {kHolderSideLeft, kHolderSideRight}) {
        const HolderSideView view = holder_side_view(raster, 30, 80, side);
        EXPECT_THROW(holder_column_mean(view, 100, 200), InternalFault);
        EXPECT_NO_THROW(holder_column_mean(view, 99, 200));
    }
}

}  // namespace
}  // namespace kestrine
