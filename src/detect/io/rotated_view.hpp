// Read-only views of a LumaRaster turned by an angle about its centre
// ((W - 1) / 2, (H - 1) / 2), so that detectors can look at a candidate angle
// without building a rotated copy. Two forms:
// - RotatedView, the nearest form: the source point is rounded half away from
//   zero and clamped to the raster, so every view point reads some pixel; it
//   reads the raster directly only at an angle of exactly 0.0 (or -0.0).
// - BilinearView: interpolates the four pixels around the source point and
//   answers `fill` outside; it reads directly when |angle| < 1e-9.
// A view borrows the raster and must not outlive it. The shape of the raster
// is checked once when the view is built; the samplers then read without
// bounds checks, since clamping keeps every index inside the raster.
#pragma once

#include "detect/io/luma_pixel.hpp"
#include "luma_raster.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace kestrine {

// The source point (x', y') of the view point (x, y) for a rotation with the
// given cosine and sine about (cx, cy). Rotated copies of a raster use the
// same mapping in the same order of operations, so a view and a copy at one
// angle agree pixel for pixel.
struct SourcePoint {
    double x;
    double y;
};

inline SourcePoint rotated_source_point(double x, double y, double cx, double cy, double cos,
                                        double sin) {
    const double dx = x - cx;
    const double dy = y - cy;
    return {dy * sin + dx * cos + cx, dy * cos - dx * sin + cy};
}

// The centre of rotation along one side of n pixels: (n - 1) / 2.
inline double rotation_centre(std::uint64_t n) { return static_cast<double>(n - 1) / 2.0; }

// What both view forms share: the borrowed raster, the rotation about its
// centre, and whether the view reads the raster directly (each form decides
// that with its own test).
class ViewRotation {
public:
    const LumaRaster& raster() const { return *raster_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    double cx() const { return cx_; }
    double cy() const { return cy_; }
    double cos() const { return cos_; }
    double sin() const { return sin_; }
    bool axis_aligned() const { return axis_aligned_; }

protected:
    ViewRotation(const LumaRaster& raster, double angle_degrees, bool axis_aligned)
        : raster_(&raster),
          data_(raster.samples.data()),
          width_(raster.width),
          height_(raster.height),
          cx_(rotation_centre(raster.width)),
          cy_(rotation_centre(raster.height)),
          cos_(std::cos(deg_to_rad(angle_degrees))),
          sin_(std::sin(deg_to_rad(angle_degrees))),
          axis_aligned_(axis_aligned) {
        check_raster_shape(raster);
    }

    SourcePoint source_point(std::uint64_t x, std::uint64_t y) const {
        return rotated_source_point(static_cast<double>(x), static_cast<double>(y), cx_, cy_,
                                    cos_, sin_);
    }

    const LumaRaster* raster_;
    const double* data_;
    std::uint64_t width_;
    std::uint64_t height_;
    double cx_;
    double cy_;
    double cos_;
    double sin_;
    bool axis_aligned_;
};

class RotatedView : public ViewRotation {
public:
    RotatedView(const LumaRaster& raster, double angle_degrees)
        : ViewRotation(raster, angle_degrees, angle_degrees == 0.0) {}

    // The nearest sample at view point (x, y). An axis-aligned view reads
    // (min(x, W - 1), min(y, H - 1)); otherwise the source point is rounded
    // half away from zero and clamped to the raster (not-a-number reads 0).
    double sample(std::uint64_t x, std::uint64_t y) const {
        if (axis_aligned_) {
            return data_[std::min(x, width_ - 1) + width_ * std::min(y, height_ - 1)];
        }
        const SourcePoint s = source_point(x, y);
        return data_[clamped_index(s.x, width_) + width_ * clamped_index(s.y, height_)];
    }

private:
    // round_half_away(v) clamped to [0, n - 1], without the truncation call:
    // a non-positive (or not-a-number) v rounds to at most 0; otherwise
    // v + 0.49999999999999994 is positive, its truncation is at least n
    // exactly when it is at least n, and below n the conversion truncates.
    static std::uint64_t clamped_index(double v, std::uint64_t n) {
        if (!(v > 0.0)) return 0;
        const double t = v + 0.49999999999999994;
        if (!(t < static_cast<double>(n))) return n - 1;
        return static_cast<std::uint64_t>(t);
    }
};

class BilinearView : public ViewRotation {
public:
    BilinearView(const LumaRaster& raster, double angle_degrees, double fill)
        : ViewRotation(raster, angle_degrees, std::fabs(angle_degrees) < 1e-9),
          last_x_(static_cast<double>(width_ - 1)),
          last_y_(static_cast<double>(height_ - 1)),
          fill_(fill) {}

    // The bilinear sample at view point (col, row). An axis-aligned view
    // reads the pixel (col, row) itself: the caller keeps it inside the
    // raster, and a point outside is an internal fault. Otherwise a source
    // point outside [0, W - 1) x [0, H - 1) answers `fill` (so does every
    // point of a raster one pixel wide or high).
    double sample_bilinear(std::uint64_t col, std::uint64_t row) const {
        if (axis_aligned_) return luma_pixel(*raster_, col, row);
        return sample_source(source_point(col, row));
    }

    // out[i] = sample_bilinear(col + i, row) for i < n, or with `down`
    // sample_bilinear(col, row + i): the same operations, with the products
    // of the fixed coordinate formed once for the run.
    void sample_bilinear_run(std::uint64_t col, std::uint64_t row, bool down, std::size_t n,
                             double* out) const {
        if (axis_aligned_) {
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = down ? luma_pixel(*raster_, col, row + i) : luma_pixel(*raster_, col + i, row);
            }
            return;
        }
        if (down) {
            const double dx = static_cast<double>(col) - cx_;
            const double dx_cos = dx * cos_;
            const double dx_sin = dx * sin_;
            for (std::size_t i = 0; i < n; ++i) {
                const double dy = static_cast<double>(row + i) - cy_;
                out[i] = sample_source({dy * sin_ + dx_cos + cx_, dy * cos_ - dx_sin + cy_});
            }
        } else {
            const double dy = static_cast<double>(row) - cy_;
            const double dy_sin = dy * sin_;
            const double dy_cos = dy * cos_;
            for (std::size_t i = 0; i < n; ++i) {
                const double dx = static_cast<double>(col + i) - cx_;
                out[i] = sample_source({dy_sin + dx * cos_ + cx_, dy_cos - dx * sin_ + cy_});
            }
        }
    }

    double fill() const { return fill_; }

private:
    // The bilinear value at source point s of a rotated view.
    double sample_source(SourcePoint s) const {
        if (s.x < 0.0 || s.y < 0.0 || s.x >= last_x_ || s.y >= last_y_) return fill_;
        if (std::isnan(s.x) || std::isnan(s.y)) [[unlikely]] {
            // Only a non-finite angle gets here. The value is not a number
            // whatever the corners hold; read them at the origin rather than
            // off the raster.
            return interpolate(s.x - std::floor(s.x), s.y - std::floor(s.y), 0, 0, 0);
        }
        // Both coordinates lie in [0, n - 1), where truncation is the floor;
        // n is a sample count, so the signed conversions are exact.
        const auto i = static_cast<std::int64_t>(s.x);
        const auto j = static_cast<std::int64_t>(s.y);
        return interpolate(s.x - static_cast<double>(i), s.y - static_cast<double>(j),
                           static_cast<std::uint64_t>(i) + width_ * static_cast<std::uint64_t>(j),
                           1, width_);
    }

    // The corners are tl, tl + step_x, tl + step_y and tl + step_y + step_x.
    double interpolate(double fx, double fy, std::uint64_t tl, std::uint64_t step_x,
                       std::uint64_t step_y) const {
        const double top_left = data_[tl];
        const double top_right = data_[tl + step_x];
        const double bottom_left = data_[tl + step_y];
        const double bottom_right = data_[tl + step_y + step_x];
        return (fx * bottom_right + (1.0 - fx) * bottom_left) * fy +
               (1.0 - fy) * (top_right * fx + top_left * (1.0 - fx));
    }

    // The far limits of the source point, W - 1 and H - 1.
    double last_x_;
    double last_y_;
    double fill_;
};

}  // namespace kestrine
