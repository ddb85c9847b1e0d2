// Synthetic film previews: a strip of film photographed on a light table or
// scanner, with its frames, the gaps between them, the rebate, 35 mm
// perforation holes and an optional holder, turned by a small angle, with
// textured picture content, grain, uneven light and a soft edge. The
// renderer knows where it put the frame, so tests can hold a detection
// against the truth. Nothing is random: the same description always gives
// the same image.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrine::sample_roll {

struct Rgb8Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // packed, top row first
};

enum class FilmStock {
    ColourNegative,  // orange base, picture inverted, clear film brightest
    ColourSlide,     // black base, picture positive
    BwNegative,      // neutral base, picture inverted and colourless
};

// The film in millimetres; it runs along u (horizontal before turning, or
// down the preview when its PreviewSpec asks for it), centred on the
// preview, with the middle frame's centre at the origin.
struct FilmLayout {
    double film_width = 35.0;     // across the film
    double frame_width = 36.0;    // along the film
    double frame_height = 24.0;   // across the film
    double frame_pitch = 38.0;    // frame centre to frame centre
    bool perforations = false;    // two rows of 35 mm holes
    double holder_half_u = 1e9;   // half sizes of the holder's window;
    double holder_half_v = 1e9;   // outside it the holder is opaque
};

struct PreviewSpec {
    std::string id;
    std::string file;       // file name; its extension picks the file type
    FilmStock stock = FilmStock::ColourNegative;
    FilmLayout layout;
    double pixels_per_mm = 20.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double angle_degrees = 0.0;  // the angle at which the frame stands upright
    std::uint32_t seed = 1;
    bool film_runs_down = false;  // u along the preview's height instead of its width
    double exposure_stops = 0.0;  // scene brightness scaled by 2^stops, clipped at 1
};

// The middle frame as fractions of the preview's width and height, in the
// preview turned by angle_degrees about its centre (the engine's crop form).
struct FrameTruth {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double angle_degrees = 0.0;
};

namespace detail {

inline std::uint32_t hash(std::int64_t x, std::int64_t y, std::uint32_t seed) {
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                      (static_cast<std::uint64_t>(seed) + 0x165667B19E3779F9ull) * 0x27D4EB2F165667C5ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h >> 32);
}

inline double unit(std::int64_t x, std::int64_t y, std::uint32_t seed) {
    return hash(x, y, seed) / 4294967296.0;
}

inline double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

inline double value_noise(double x, double y, std::uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double a = unit(ix, iy, seed), b = unit(ix + 1, iy, seed);
    const double c = unit(ix, iy + 1, seed), d = unit(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) * (1.0 - ty) + (c + (d - c) * tx) * ty;
}

// Fractal noise in [0, 1].
inline double fbm(double x, double y, std::uint32_t seed, int octaves = 4) {
    double sum = 0.0, amplitude = 0.5, norm = 0.0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * value_noise(x, y, seed + 101u * static_cast<std::uint32_t>(o));
        norm += amplitude;
        amplitude *= 0.5;
        x *= 2.0;
        y *= 2.0;
    }
    return sum / norm;
}

struct Colour {
    double r = 0.0, g = 0.0, b = 0.0;
};

inline Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A landscape in the frame, s and t in [0, 1] across and down: sky with
// clouds and a sun, a noisy horizon, buildings and textured ground. Values
// are scene brightness in [0, 1].
inline Colour picture(double s, double t, std::uint32_t seed) {
    const double horizon = 0.5 + 0.16 * (fbm(s * 2.5, 0.5, seed) - 0.5) + 0.05 * std::sin(6.0 * s + seed);
    if (t < horizon) {
        Colour sky = mix({0.30, 0.48, 0.85}, {0.82, 0.86, 0.93}, t / horizon);
        const double cloud = fbm(s * 5.0, t * 9.0, seed + 7u, 5);
        if (cloud > 0.55) sky = mix(sky, {0.97, 0.97, 0.98}, std::min(1.0, (cloud - 0.55) * 4.0));
        const double sx = 0.25 + 0.5 * unit(seed, 3, seed), sy = 0.18;
        const double dist = std::hypot(s - sx, (t - sy) * 1.2);
        if (dist < 0.05) sky = {1.0, 0.97, 0.86};
        // Buildings standing on the horizon.
        for (int k = 0; k < 4; ++k) {
            const double x0 = unit(k, 11, seed) * 0.9;
            const double w = 0.03 + 0.07 * unit(k, 12, seed);
            const double h = 0.05 + 0.15 * unit(k, 13, seed);
            if (s >= x0 && s <= x0 + w && t >= horizon - h) {
                const bool window = std::fmod(s * 160.0, 2.0) < 0.8 && std::fmod(t * 120.0, 2.0) < 0.9;
                const double shade = 0.35 + 0.3 * unit(k, 14, seed);
                return window ? Colour{0.85, 0.8, 0.55} : Colour{shade, shade, shade * 1.05};
            }
        }
        return sky;
    }
    const double depth = (t - horizon) / (1.0 - horizon);
    const double grass = fbm(s * 30.0, t * 45.0, seed + 3u);
    const double field = fbm(s * 4.0, t * 6.0, seed + 5u);
    Colour ground = mix({0.22, 0.38, 0.12}, {0.48, 0.42, 0.22}, field);
    ground = mix(ground, {0.1, 0.14, 0.06}, 0.5 * depth);
    const double k = 0.7 + 0.6 * grass;
    return {std::min(1.0, ground.r * k), std::min(1.0, ground.g * k), std::min(1.0, ground.b * k)};
}

inline bool in_rounded_rect(double du, double dv, double half_u, double half_v, double radius) {
    const double ax = std::abs(du), ay = std::abs(dv);
    if (ax > half_u || ay > half_v) return false;
    const double cx = half_u - radius, cy = half_v - radius;
    if (ax <= cx || ay <= cy) return true;
    return std::hypot(ax - cx, ay - cy) <= radius;
}

// What lies at a film point: a picture (which frame, and where in it) or a
// plain zone of one colour (holder, light, base, holes, edge print).
struct FilmPoint {
    bool in_picture = false;
    std::uint32_t picture_seed = 0;
    double s = 0.0;  // across the frame, 0 at its left edge, 1 at its right
    double t = 0.0;  // down the frame
    Colour colour;   // of a plain zone, 0..255 per channel
};

// The light that the film base lets through where no picture is.
inline Colour base_colour(FilmStock stock) {
    switch (stock) {
    case FilmStock::ColourNegative: return {232.0, 158.0, 100.0};
    case FilmStock::ColourSlide: return {14.0, 12.0, 13.0};
    case FilmStock::BwNegative: return {214.0, 214.0, 208.0};
    }
    return {};
}

// The edge print's colour, exposed onto the rebate at the factory.
inline Colour edge_print_colour(FilmStock stock) {
    switch (stock) {
    case FilmStock::ColourNegative: return {150.0, 85.0, 50.0};
    case FilmStock::ColourSlide: return {200.0, 180.0, 60.0};
    case FilmStock::BwNegative: return {90.0, 90.0, 88.0};
    }
    return {};
}

inline FilmPoint film_point(const PreviewSpec& spec, double u, double v) {
    const FilmLayout& f = spec.layout;
    const Colour holder{16.0, 15.0, 14.0};
    const Colour light{250.0, 249.0, 246.0};
    const Colour base = base_colour(spec.stock);
    FilmPoint p;
    if (std::abs(u) > f.holder_half_u || std::abs(v) > f.holder_half_v) {
        p.colour = holder;
        return p;
    }
    if (std::abs(v) > f.film_width / 2.0) {
        p.colour = light;
        return p;
    }
    const double k = std::round(u / f.frame_pitch);
    const double du = u - k * f.frame_pitch;
    if (std::abs(du) <= f.frame_width / 2.0 && std::abs(v) <= f.frame_height / 2.0) {
        p.in_picture = true;
        p.picture_seed = spec.seed + static_cast<std::uint32_t>(k + 1000.0);
        p.s = du / f.frame_width + 0.5;
        p.t = v / f.frame_height + 0.5;
        return p;
    }
    p.colour = base;
    if (f.perforations) {
        // Holes 2.79 mm across and 1.98 mm along the film, 4.75 mm apart,
        // their rows' centres 29.02 mm apart.
        const double dv = std::abs(v) - 14.51;
        const double pitch = 4.75;
        const double dp = u - pitch * std::round(u / pitch);
        if (in_rounded_rect(dp, dv, 0.99, 1.395, 0.45)) {
            p.colour = light;
        } else if (v > 16.0 && v < 16.9 && std::fmod(std::abs(u) + 100.0, 7.3) < 2.2) {
            // Edge print between the holes and the film edge.
            p.colour = edge_print_colour(spec.stock);
        }
    }
    return p;
}

// The light that a picture of scene brightness `scene` lets through.
inline Colour expose(FilmStock stock, Colour scene) {
    if (stock == FilmStock::ColourNegative) {
        return {232.0 * (0.07 + 0.93 * (1.0 - scene.r)), 158.0 * (0.07 + 0.93 * (1.0 - scene.g)),
                100.0 * (0.07 + 0.93 * (1.0 - scene.b))};
    }
    if (stock == FilmStock::BwNegative) {
        const double luma = 0.299 * scene.r + 0.587 * scene.g + 0.114 * scene.b;
        const double density = 0.06 + 0.94 * (1.0 - luma);
        return {214.0 * density, 214.0 * density, 208.0 * density};
    }
    return {10.0 + 240.0 * scene.r, 10.0 + 240.0 * scene.g, 10.0 + 240.0 * scene.b};
}

// An over- or underexposed scene: brighter or darker by 2^stops, the
// highlights burnt out at 1.
inline Colour scale_exposure(Colour scene, double stops) {
    const double gain = std::exp2(stops);
    return {std::min(1.0, scene.r * gain), std::min(1.0, scene.g * gain), std::min(1.0, scene.b * gain)};
}

}  // namespace detail

inline FrameTruth frame_truth(const PreviewSpec& spec) {
    const double cx = (spec.width - 1.0) / 2.0, cy = (spec.height - 1.0) / 2.0;
    double hu = spec.layout.frame_width / 2.0 * spec.pixels_per_mm;
    double hv = spec.layout.frame_height / 2.0 * spec.pixels_per_mm;
    if (spec.film_runs_down) std::swap(hu, hv);
    // Pixel i covers [i - 0.5, i + 0.5); edges as positions of pixel borders.
    return {(cx - hu + 0.5) / spec.width, (cy - hv + 0.5) / spec.height, (cx + hu + 0.5) / spec.width,
            (cy + hv + 0.5) / spec.height, spec.angle_degrees};
}

inline Rgb8Image render_preview(const PreviewSpec& spec) {
    Rgb8Image image;
    image.width = spec.width;
    image.height = spec.height;
    image.rgb.resize(std::size_t(spec.width) * spec.height * 3);
    const double cx = (spec.width - 1.0) / 2.0, cy = (spec.height - 1.0) / 2.0;
    const double a = spec.angle_degrees * 0.017453292519943295;
    const double c = std::cos(a), s = std::sin(a);
    const double radius2 = cx * cx + cy * cy;
    // 3 x 3 samples per pixel give the soft edge of a real scan; the
    // picture itself is evaluated once per pixel, it is smooth enough.
    const double offsets[3] = {-1.0 / 3.0, 0.0, 1.0 / 3.0};
    for (std::uint32_t py = 0; py < spec.height; ++py) {
        for (std::uint32_t px = 0; px < spec.width; ++px) {
            detail::Colour sum;
            bool have_picture = false;
            detail::Colour picture_light;
            for (double oy : offsets) {
                for (double ox : offsets) {
                    const double dx = px + ox - cx, dy = py + oy - cy;
                    // The turned preview's axes, in millimetres.
                    const double x = (c * dx - s * dy) / spec.pixels_per_mm;
                    const double y = (s * dx + c * dy) / spec.pixels_per_mm;
                    // A film running down the preview is the same film
                    // turned by a quarter: its start at the top.
                    const double u = spec.film_runs_down ? y : x;
                    const double v = spec.film_runs_down ? -x : y;
                    const detail::FilmPoint p = detail::film_point(spec, u, v);
                    detail::Colour light = p.colour;
                    if (p.in_picture) {
                        if (!have_picture) {
                            detail::Colour scene = detail::picture(p.s, p.t, p.picture_seed);
                            if (spec.exposure_stops != 0.0) {
                                scene = detail::scale_exposure(scene, spec.exposure_stops);
                            }
                            picture_light = detail::expose(spec.stock, scene);
                            have_picture = true;
                        }
                        light = picture_light;
                    }
                    sum.r += light.r;
                    sum.g += light.g;
                    sum.b += light.b;
                }
            }
            const double dx = px - cx, dy = py - cy;
            const double light = 1.0 - 0.08 * (dx * dx + dy * dy) / radius2;
            const double grain = 3.0 * (detail::unit(px, py, spec.seed * 3u + 1u) +
                                        detail::unit(px, py, spec.seed * 3u + 2u) +
                                        detail::unit(px, py, spec.seed * 3u + 3u) - 1.5);
            const double channel[3] = {sum.r / 9.0, sum.g / 9.0, sum.b / 9.0};
            std::uint8_t* out = image.rgb.data() + (std::size_t(py) * spec.width + px) * 3;
            for (int k = 0; k < 3; ++k) {
                const double noise = 1.5 * (detail::unit(px * 3 + k, py, spec.seed + 77u) - 0.5);
                const double value = channel[k] * light + grain + noise;
                out[k] = static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
            }
        }
    }
    return image;
}

// The sample roll: a 35 mm frame on a strip with perforations and rebate, a
// 6x6 slide frame between its neighbours, and a 6x7 negative in a dark
// holder, each slightly turned.
inline std::vector<PreviewSpec> sample_roll_specs() {
    std::vector<PreviewSpec> specs;

    PreviewSpec strip;
    strip.id = "frame-01-35mm";
    strip.file = "frame-01-35mm.png";
    strip.stock = FilmStock::ColourNegative;
    strip.layout = {35.0, 36.0, 24.0, 38.0, true, 1e9, 17.1};
    strip.pixels_per_mm = 20.0;
    strip.width = 960;
    strip.height = 760;
    strip.angle_degrees = 0.6;
    strip.seed = 11;
    specs.push_back(strip);

    PreviewSpec square;
    square.id = "frame-02-6x6";
    square.file = "frame-02-6x6.jpg";
    square.stock = FilmStock::ColourSlide;
    square.layout = {61.5, 56.0, 56.0, 63.0, false, 1e9, 31.3};
    square.pixels_per_mm = 16.0;
    square.width = 1184;
    square.height = 1072;
    square.angle_degrees = -0.8;
    square.seed = 23;
    specs.push_back(square);

    PreviewSpec holder;
    holder.id = "frame-03-6x7";
    holder.file = "frame-03-6x7.jpg";
    holder.stock = FilmStock::ColourNegative;
    holder.layout = {61.5, 69.5, 56.0, 75.0, false, 38.5, 30.2};
    holder.pixels_per_mm = 15.0;
    holder.width = 1320;
    holder.height = 1080;
    holder.angle_degrees = 1.4;
    holder.seed = 37;
    specs.push_back(holder);
    return specs;
}

}  // namespace kestrine::sample_roll
