// The bench roll: 48 previews varied the way a user's rolls vary, for timing
// the engine on more than the three sample frames. Twelve film setups (35 mm
// and half-frame strips with perforations, 6x4.5, 6x6, 6x7, 6x8 and 6x9
// frames; colour negative, slide and black-and-white negative; on a light
// table or in a holder; some strips running down the preview) each give four
// previews, which differ in size, angle (within 3 degrees either way),
// exposure, noise and file type (JPEG, PNG, TIFF, BMP in equal shares). Most
// are 1000 to 1200 pixels on their long side, four are 1600 to 3200. Every
// choice comes from the preview's number through a fixed hash: the same
// roll every time.
#pragma once

#include "sample_roll/film_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrine::sample_roll {

// How a preview is stored; the file type comes from the file name.
struct FileOptions {
    bool grey = false;  // one grey channel (a BMP stores it as equal RGB)
    int jpeg_quality = 90;
    bool tiff_deflate = false;
};

struct RollPreview {
    PreviewSpec spec;
    FileOptions file;
};

namespace detail {

struct FilmSetup {
    const char* name;
    FilmStock stock;
    FilmLayout layout;
    double view_along;   // the preview's extent along the film, mm
    double view_across;  // and across it
    bool runs_down;
};

inline const std::vector<FilmSetup>& bench_setups() {
    constexpr double open = 1e9;  // no holder on that side
    static const std::vector<FilmSetup> setups = {
        {"35mm-negative", FilmStock::ColourNegative, {35.0, 36.0, 24.0, 38.0, true, open, 17.1}, 48.0, 38.0, false},
        {"35mm-slide", FilmStock::ColourSlide, {35.0, 36.0, 24.0, 38.0, true, open, open}, 47.0, 41.0, false},
        {"6x6-slide", FilmStock::ColourSlide, {61.5, 56.0, 56.0, 63.0, false, open, 31.3}, 74.0, 67.0, false},
        {"6x7-negative", FilmStock::ColourNegative, {61.5, 69.5, 56.0, 75.0, false, 38.5, 30.2}, 88.0, 72.0, false},
        {"35mm-bw", FilmStock::BwNegative, {35.0, 36.0, 24.0, 38.0, true, open, open}, 48.0, 40.0, true},
        {"6x45-negative", FilmStock::ColourNegative, {61.5, 41.5, 56.0, 45.0, false, open, 31.3}, 54.0, 67.0, false},
        {"6x9-slide", FilmStock::ColourSlide, {61.5, 84.0, 56.0, 89.0, false, 46.0, 30.5}, 100.0, 72.0, false},
        {"half-frame-negative", FilmStock::ColourNegative, {35.0, 18.0, 24.0, 19.0, true, open, 17.1}, 25.0, 38.0, false},
        {"6x6-negative", FilmStock::ColourNegative, {61.5, 56.0, 56.0, 62.0, false, 32.0, 30.2}, 72.0, 68.0, true},
        {"6x6-bw", FilmStock::BwNegative, {61.5, 56.0, 56.0, 62.0, false, open, open}, 72.0, 70.0, false},
        {"6x8-negative", FilmStock::ColourNegative, {61.5, 76.0, 56.0, 80.0, false, open, 31.0}, 92.0, 70.0, false},
        {"35mm-negative-down", FilmStock::ColourNegative, {35.0, 36.0, 24.0, 38.0, true, open, open}, 48.0, 41.0, true},
    };
    return setups;
}

}  // namespace detail

inline std::vector<RollPreview> bench_roll_specs() {
    const std::vector<detail::FilmSetup>& setups = detail::bench_setups();
    const char* const extensions[4] = {".jpg", ".png", ".tif", ".bmp"};
    const std::uint32_t large_sides[4] = {1600, 2000, 2400, 3200};
    const int count = 48;
    std::vector<RollPreview> roll;
    for (int i = 0; i < count; ++i) {
        const detail::FilmSetup& setup = setups[i % setups.size()];
        const int round = i / static_cast<int>(setups.size());
        // Draw k of preview i, in [0, 1).
        const auto draw = [i](int k) { return detail::unit(i, k, 0xB3C4u); };

        RollPreview p;
        PreviewSpec& s = p.spec;
        char number[12];
        std::snprintf(number, sizeof number, "%02d", i + 1);
        const std::string extension = extensions[(i + round) % 4];
        s.id = std::string("bench-") + number + "-" + setup.name;
        s.file = s.id + extension;
        s.stock = setup.stock;
        s.layout = setup.layout;
        s.film_runs_down = setup.runs_down;
        s.seed = 1000u + 17u * static_cast<std::uint32_t>(i);
        // Every sixth preview lies straight; the others within 2.9 degrees.
        s.angle_degrees = i % 6 == 0 ? 0.0 : std::round((draw(1) - 0.5) * 580.0) / 100.0;
        s.exposure_stops = std::round((draw(2) - 0.5) * 20.0) / 10.0;

        // The preview shows a little more or less around the frame.
        const double zoom = 0.94 + 0.14 * draw(3);
        double view_w = setup.view_along * zoom, view_h = setup.view_across * zoom;
        if (setup.runs_down) std::swap(view_w, view_h);
        // One preview of each round of twelve is large, on a different setup
        // each round.
        const bool large = i % static_cast<int>(setups.size()) == (5 * round + 3) % 12;
        const double long_side = large ? large_sides[round] : 1000.0 + std::floor(201.0 * draw(4));
        s.pixels_per_mm = long_side / std::max(view_w, view_h);
        s.width = static_cast<std::uint32_t>(std::lround(view_w * s.pixels_per_mm));
        s.height = static_cast<std::uint32_t>(std::lround(view_h * s.pixels_per_mm));

        p.file.grey = setup.stock == FilmStock::BwNegative;
        p.file.jpeg_quality = 80 + static_cast<int>(16.0 * draw(5));
        p.file.tiff_deflate = round % 2 == 1;
        roll.push_back(p);
    }
    return roll;
}

}  // namespace kestrine::sample_roll
