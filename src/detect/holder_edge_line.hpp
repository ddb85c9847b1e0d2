// The straight edge of a bright film holder's opening beside a frame.
//
// A holder shows as a bright, flat band that ends in one straight edge running
// down the whole scan. `find_holder_edge` looks for that edge right at the
// left (side 0) or, mirrored, the right (side 1) end of a column range of the
// working raster: in 100 sample rows it finds the first inward drop below a
// bright flat border, fits a line through the drops (least squares, one refit
// on the inliers) and keeps it only when the line is nearly vertical, spread
// over the height, tight, and has texture just inside it but smooth columns
// at the edge itself and at the far end of the range. Any reason to decline
// gives side 2; an index outside the raster is an internal fault.
#pragma once

#include "luma_raster.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

inline constexpr std::uint8_t kHolderSideLeft = 0;
inline constexpr std::uint8_t kHolderSideRight = 1;
inline constexpr std::uint8_t kHolderSideNone = 2;

struct HolderEdge {
    // Change of column per row, in raster orientation for both sides.
    double slope = 0.0;
    // Pixels from the range's edge inward to the edge at the middle row.
    std::uint64_t inset = 0;
    // 0 left, 1 right, 2 nothing found (then slope and inset mean nothing).
    std::uint8_t side = kHolderSideNone;
};

// One drop: x = the sample row's centre measured from the raster's middle,
// y = the drop's column measured from the range edge (seen from the side).
struct LinePoint {
    double x = 0.0;
    double y = 0.0;
};

struct LineFit {
    double intercept = 0.0;  // y at x = 0
    double slope = 0.0;
    double mean_x = 0.0;
    double var_x = 0.0;  // population variance of x
};

// Least squares of y on x; fields are not a number for an empty list or a
// list whose x never varies.
LineFit fit_line_least_squares(std::span<const LinePoint> points);

// The points, in order, whose residual under the line is at most 1.25.
std::vector<LinePoint> retain_line_inliers(std::span<const LinePoint> points, double intercept,
                                           double slope);

// The number of points whose residual under the line exceeds 0.55.
std::size_t count_line_outliers(std::span<const LinePoint> points, double intercept, double slope);

// The column range as the side under test sees it. For the right side the
// columns are counted from the raster's right end (column c is raster column
// W - 1 - c) and the range becomes near = W - b, far = W - a; for the left
// side near = a, far = b.
struct HolderSideView {
    const LumaRaster* raster = nullptr;
    std::uint8_t side = kHolderSideLeft;
    std::uint64_t near = 0;
    std::uint64_t far = 0;
};

// Builds the view of range a .. b - 1 from `side`; a fault unless a <= b <= W.
HolderSideView holder_side_view(const LumaRaster& raster, std::uint64_t a, std::uint64_t b,
                                std::uint8_t side);

// The mean of the five pixels of (side-relative) column c in rows r - 2 .. r + 2.
double holder_column_mean(const HolderSideView& view, std::uint64_t c, std::uint64_t r);

// Sample row k (0 .. 99) of a raster of height h: about 10 % to 90 % down.
std::uint64_t holder_sample_row(std::uint64_t k, std::uint64_t height);

// Which line parallel to the fitted edge a roughness reads: o columns inside
// the fitted edge, or o columns inside the far end of the range.
enum class HolderLineKind { edge_side, far_side };

// The summed absolute change of the column means along one line parallel to
// the fitted edge, over the 100 sample rows.
double line_roughness(const HolderSideView& view, const LineFit& fit, std::uint64_t offset,
                      HolderLineKind kind);

// The largest roughness over the offsets lo .. hi (inclusive), passing over a
// roughness that is not a number; 0 when hi < lo.
double max_line_roughness(const HolderSideView& view, const LineFit& fit, std::uint64_t lo,
                          std::uint64_t hi, HolderLineKind kind);

// Looks for the holder edge at the `side` end of columns a .. b - 1.
HolderEdge find_holder_edge(const LumaRaster& raster, std::uint64_t a, std::uint64_t b,
                            std::uint8_t side);

}  // namespace kestrine
