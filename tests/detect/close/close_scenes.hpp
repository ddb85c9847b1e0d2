// Rendered close-range scenes for the 35 mm fits: a strip of film between
// dark borders with perforation holes under the top border, and a frame in a
// flat surround whose edges show in a known share of the profiles. Scenes
// are described in frame coordinates and may be turned as a whole.
#pragma once

#include "luma_raster.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrine::testing {

// Renders scene(u, v) turned so that a vertical line of the scene runs
// `slope` pixels to the right per pixel down (a positive frame angle).
template <class Scene>
LumaRaster render_turned(std::uint64_t width, std::uint64_t height, double slope, Scene scene) {
    LumaRaster r{SampleVector(width * height), width, height};
    const double theta = std::atan(slope);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double cx = double(width - 1) / 2.0;
    const double cy = double(height - 1) / 2.0;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const double dx = double(x) - cx;
            const double dy = double(y) - cy;
            const double u = slope == 0.0 ? double(x) : cx + dx * c - dy * s;
            const double v = slope == 0.0 ? double(y) : cy + dx * s + dy * c;
            r.samples[x + width * y] = scene(u, v);
        }
    }
    return r;
}

// A smooth picture between 0.2 and 0.5: texture without sharp steps.
inline double picture(double u, double v) {
    return 0.35 + 0.15 * std::sin(u * 0.05) * std::cos(v * 0.04);
}

// Film between dark borders (0.1) at the top and bottom, its base at 0.8,
// bright holes (1.0) in the first rows under the top border, and the frame
// [left, right) x [top, bottom) holding a picture.
struct StripScene {
    std::uint64_t width = 900;
    std::uint64_t height = 600;
    std::uint64_t top_border = 60;
    std::uint64_t bottom_border = 60;
    std::uint64_t left = 109;
    std::uint64_t top = 72;
    std::uint64_t right = 791;
    std::uint64_t bottom = 527;
    bool holes = true;
    std::uint64_t hole_first = 20;
    std::uint64_t hole_pitch = 90;
    std::uint64_t hole_length = 30;
    std::uint64_t hole_rows = 6;
    // A flat mask (0.75) inside the frame's left edge up to this column.
    std::uint64_t left_mask_end = 0;
    // Brighter film (0.85) from this column to the right border.
    std::uint64_t right_bright_from = 0;
    double slope = 0.0;
};

inline LumaRaster strip_raster(const StripScene& s) {
    return render_turned(s.width, s.height, s.slope, [&](double u, double v) {
        if (v < double(s.top_border) || v >= double(s.height - s.bottom_border)) return 0.1;
        if (u >= double(s.left) && u < double(s.right) && v >= double(s.top) &&
            v < double(s.bottom)) {
            return u < double(s.left_mask_end) ? 0.75 : picture(u, v);
        }
        if (s.holes && v < double(s.top_border + s.hole_rows) && u >= double(s.hole_first)) {
            const double into = std::fmod(u - double(s.hole_first), double(s.hole_pitch));
            if (into < double(s.hole_length)) return 1.0;
        }
        if (s.right_bright_from != 0 && u >= double(s.right_bright_from)) return 0.85;
        return 0.8;
    });
}

// A frame in a flat surround at `level`. Within 40 pixels of each edge the
// frame is dark (0.4) in 18 of every 40 rows (left, right) or columns (top,
// bottom) and at the level elsewhere, so each edge steps in about 45 % of the
// profiles; deeper in, a dark picture. Optional faint outer edges: between
// the given inset and the frame edge the surround drops by `outer_drop` in a
// share of the rows.
struct VoteScene {
    std::uint64_t width = 900;
    std::uint64_t height = 600;
    double level = 0.8;
    std::array<double, 4> inset{45, 30, 45, 30};  // left, top, right, bottom
    std::array<double, 4> outer{0, 0, 0, 0};      // 0: no outer edge
    double outer_drop = 0.01;
    double outer_share = 0.6;  // of the rows
    double outer_phase = 7.0;  // 0: the outer rows start with the dark ones
    // Rows [notch_from, notch_to) where the left edge lies notch_depth deeper.
    double notch_from = 0.0;
    double notch_to = 0.0;
    double notch_depth = 0.0;
    // Extra slope of the top edge alone (depth per pixel to the right).
    double top_tilt = 0.0;
    double slope = 0.0;
};

inline LumaRaster vote_raster(const VoteScene& s) {
    const double W = double(s.width);
    const double H = double(s.height);
    const double cx = (W - 1.0) / 2.0;
    const auto stripe = [](double t) { return std::fmod(t, 40.0) < 18.0; };
    const auto outer_stripe = [&](double t) {
        return std::fmod(t + s.outer_phase, 40.0) < 40.0 * s.outer_share;
    };
    return render_turned(s.width, s.height, s.slope, [&](double u, double v) {
        const double L = s.inset[0] + (v >= s.notch_from && v < s.notch_to ? s.notch_depth : 0.0);
        // A tilted top edge steps on the nearest row.
        const double T =
            s.top_tilt == 0.0 ? s.inset[1] : std::round(s.inset[1] + s.top_tilt * (u - cx));
        const double R = W - s.inset[2];
        const double B = H - s.inset[3];
        const bool rows = v >= T && v < B;
        if (u >= L && u < R && rows) {
            const std::array<double, 4> d{u - L, v - T, R - u, B - v};
            std::size_t nearest = 0;
            for (std::size_t k = 1; k < 4; ++k) {
                if (d[k] < d[nearest]) nearest = k;
            }
            if (d[nearest] >= 40.0) return 0.25 + 0.1 * std::sin(u * 0.07) * std::cos(v * 0.05);
            return stripe(nearest % 2 == 0 ? v : u) ? 0.4 : s.level;
        }
        if (rows && s.outer[0] != 0 && u >= s.outer[0] && u < L) {
            return outer_stripe(v) ? s.level - s.outer_drop : s.level;
        }
        if (rows && s.outer[2] != 0 && u >= R && u < W - s.outer[2]) {
            return outer_stripe(v) ? s.level - s.outer_drop : s.level;
        }
        return s.level;
    });
}

}  // namespace kestrine::testing
