// How the gap-line detectors read the raster: directly (no rotation), by
// signed column with the column clamped into the raster, by side (the right
// side's columns mirrored), and followed down the rows by the square search's
// shear.
#pragma once

#include "detect/io/raster_checks.hpp"
#include "detect/squares/gap_line.hpp"
#include "luma_raster.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrine {

// Samples by raster column and row. Columns outside the raster read its
// first or last column; rows are the caller's to keep inside.
class ColumnReader {
public:
    explicit ColumnReader(const LumaRaster& raster)
        : data_(raster.samples.data()), width_(raster.width), height_(raster.height) {
        check_raster_shape(raster);
    }

    double operator()(std::int64_t x, std::uint64_t y) const {
        const std::int64_t last = static_cast<std::int64_t>(width_ - 1);
        const auto column = static_cast<std::uint64_t>(std::clamp<std::int64_t>(x, 0, last));
        return data_[column + width_ * y];
    }

    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }

private:
    const double* data_;
    std::uint64_t width_;
    std::uint64_t height_;
};

// Samples by column counted from one side's border, plus a shift in raster
// columns (the shear of the row).
class SideReader {
public:
    SideReader(const LumaRaster& raster, GapSide side) : read_(raster), side_(side) {}

    double operator()(std::int64_t c, std::int64_t shift, std::uint64_t y) const {
        return read_(raster_column(c) + shift, y);
    }

    // The raster's own column of side column c.
    std::int64_t raster_column(std::int64_t c) const {
        return side_ == GapSide::kLeft ? c : static_cast<std::int64_t>(read_.width() - 1) - c;
    }

    // The line's x of an edge at side column c: c on the left; on the right
    // the raster column just past the edge, W - c.
    std::uint64_t edge_x(std::int64_t c) const {
        return side_ == GapSide::kLeft ? static_cast<std::uint64_t>(c)
                                       : read_.width() - static_cast<std::uint64_t>(c);
    }

    std::uint64_t width() const { return read_.width(); }
    std::uint64_t height() const { return read_.height(); }

private:
    ColumnReader read_;
    GapSide side_;
};

// g, the half-width of a gap-line step: 0.6 % of the height rounded half to
// even, at least 3.
std::int64_t gap_step_width(std::uint64_t height);

// The column shift s(y) = (y - H / 2) x shear, rounded half to even, by which
// a line at right angles to sheared borders moves per row. Shifts below a
// pixel or two over the whole height would only add rounding noise, so the
// shear is ignored unless |shear| x H > 2g.
class ShearShift {
public:
    ShearShift(double shear, std::uint64_t height);

    std::int64_t operator()(std::uint64_t y) const;

private:
    double shear_;
    double half_height_;
    bool active_;
};

}  // namespace kestrine
