// Scenes for the square-frame search: a textured square frame between two
// bright gaps, with darker neighbouring frames beyond them and dark film
// border rows above and below, optionally turned by an angle.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "detect/io/raster_stats.hpp"
#include "detect/squares/gap_fixtures.hpp"
#include "luma_raster.hpp"
#include "numeric.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kestrine::testing {

struct SquareScene {
    std::uint64_t width = kStripWidth;
    std::uint64_t height = kStripHeight;
    std::int64_t border = 6;  // dark rows at the top and at the bottom
    std::int64_t left = 100;  // the frame's columns [left, right)
    std::int64_t right = 600;
    std::int64_t gap = 9;  // bright columns outside each side
    double gap_level = 0.9;
    double surround = 0.1;  // the neighbouring frames
    // The scene is drawn so that the view of the raster turned by this angle
    // (degrees) shows it upright.
    double angle = 0.0;
    // Drawn over the scene where it gives a value (upright coordinates).
    std::function<std::optional<double>(std::int64_t, std::int64_t)> overlay;
};

// The frame is 0.3, with a checkerboard of 16-pixel cells of 0.2 and 0.4 in
// its middle three quarters, so that it has texture but nothing near its
// edges competes with the gaps and borders.
inline double scene_value(const SquareScene& s, std::int64_t x, std::int64_t y) {
    if (s.overlay) {
        if (const auto v = s.overlay(x, y)) return *v;
    }
    const auto h = static_cast<std::int64_t>(s.height);
    if (y < s.border || y >= h - s.border) return 0.05;
    if ((x >= s.left - s.gap && x < s.left) || (x >= s.right && x < s.right + s.gap)) {
        return s.gap_level;
    }
    if (x < s.left || x >= s.right) return s.surround;
    const std::int64_t fw = s.right - s.left;
    const std::int64_t fh = h - 2 * s.border;
    const bool textured = x >= s.left + fw / 8 && x < s.right - fw / 8 && y >= s.border + fh / 8 &&
                          y < h - s.border - fh / 8;
    if (!textured) return 0.3;
    return ((x / 16 + y / 16) % 2 == 0) ? 0.2 : 0.4;
}

// Each raster pixel takes the scene value at the upright point the turned
// view shows there (the inverse of the view's mapping), rounded.
inline LumaRaster draw_square_scene(const SquareScene& s) {
    const double cx = static_cast<double>(s.width - 1) / 2.0;
    const double cy = static_cast<double>(s.height - 1) / 2.0;
    const double cs = std::cos(deg_to_rad(s.angle));
    const double sn = std::sin(deg_to_rad(s.angle));
    return draw_raster(s.width, s.height, [&](std::int64_t x, std::uint64_t y) {
        const double dx = static_cast<double>(x) - cx;
        const double dy = static_cast<double>(y) - cy;
        const double ux = dx * cs - dy * sn + cx;
        const double uy = dx * sn + dy * cs + cy;
        return scene_value(s, round_to<std::int64_t>(ux), round_to<std::int64_t>(uy));
    });
}

inline DetectContext scene_context(const LumaRaster& raster,
                                   std::vector<PerforationBand> bands = {},
                                   std::optional<PerforationPrior> prior = std::nullopt) {
    return new_detect_context(std::move(prior), std::move(bands), raster, border_median(raster),
                              false);
}

}  // namespace kestrine::testing
