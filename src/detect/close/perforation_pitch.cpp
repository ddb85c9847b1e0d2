#include "detect/close/perforation_pitch.hpp"

#include "detect/io/luma_pixel.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine {

namespace {

struct HoleRun {
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    double centre() const { return double(start) + double(length) / 2.0; }
};

// Maximal runs of consecutive set flags, left to right.
std::vector<HoleRun> flag_runs(const std::vector<bool>& flags) {
    std::vector<HoleRun> runs;
    for (std::uint64_t x = 0; x < flags.size();) {
        if (!flags[x]) {
            ++x;
            continue;
        }
        const std::uint64_t start = x;
        while (x < flags.size() && flags[x]) ++x;
        runs.push_back({start, x - start});
    }
    return runs;
}

bool plausible_pitch(double a, double pitch) {
    const double periods = a / pitch;
    return periods >= 4.65 && periods <= 5.5;
}

// More than 25 of 32 columns spread over the width are dark in row y.
bool dark_border_row(const LumaRaster& raster, std::uint64_t y) {
    int dark = 0;
    for (std::uint64_t k = 0; k < 32; ++k) {
        if (luma_pixel(raster, (2 * k + 1) * raster.width / 64, y) < 0.2) ++dark;
    }
    return dark > 25;
}

// Per column: the brightest of the first rows past the dark film border, or 0
// when the column has no dark border or one that is implausibly deep.
std::vector<double> past_border_maxima(const LumaRaster& raster, bool top, std::uint64_t a) {
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    const auto row = [&](std::uint64_t i) { return top ? i : h - 1 - i; };
    // A border as deep as a quarter of the height (less one row) is no film
    // border; below 8 rows that leaves no room for one at all.
    const std::int64_t deepest = static_cast<std::int64_t>(h / 4) - 1;
    const std::uint64_t rows = std::max<std::uint64_t>(6, a / 70);
    std::vector<double> values(w, 0.0);
    for (std::uint64_t x = 0; x < w; ++x) {
        std::int64_t dark = 0;
        while (dark < deepest && luma_pixel(raster, x, row(std::uint64_t(dark))) <= 0.23) ++dark;
        if (dark == 0 || dark >= deepest) continue;
        double brightest = 0.0;
        const std::uint64_t first = std::uint64_t(dark);
        for (std::uint64_t i = first; i < first + rows && i < h; ++i) {
            brightest = std::max(brightest, luma_pixel(raster, x, row(i)));
        }
        values[x] = brightest;
    }
    return values;
}

// Centres of the runs of columns at or above the threshold whose width fits a
// perforation hole.
std::vector<double> hole_centres(const std::vector<double>& values, double threshold, double a) {
    std::vector<bool> flags(values.size());
    for (std::size_t x = 0; x < values.size(); ++x) flags[x] = values[x] >= threshold;
    std::vector<double> centres;
    for (const HoleRun& run : flag_runs(flags)) {
        const double share = double(run.length) / a;
        if (share >= 0.026 && share <= 0.113) centres.push_back(run.centre());
    }
    return centres;
}

struct PitchFit {
    std::uint64_t support = 0;
    double pitch = 0.0;
};

// Over every pair of holes at least four apart: the whole number of pitches
// between them, and how many holes in between fall on that grid.
void fit_pitch_grid(const std::vector<double>& centres, double a, std::optional<PitchFit>& best) {
    const std::size_t n = centres.size();
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t l = k + 4; l < n; ++l) {
            const double span = centres[l] - centres[k];
            const double periods = round_half_even(span / (0.195 * a));
            if (!(periods >= 4.0)) continue;
            const double pitch = span / periods;
            if (!plausible_pitch(a, pitch)) continue;
            std::uint64_t support = 0;
            for (std::size_t m = k; m <= l; ++m) {
                const double phase = (centres[m] - centres[k]) / pitch;
                if (std::abs(phase - round_half_away(phase)) <= 0.095) ++support;
            }
            if (support <= 4 || double(support + 1) < periods) continue;
            if (!best || support > best->support ||
                (support == best->support && pitch > best->pitch)) {
                best = PitchFit{support, pitch};
            }
        }
    }
}

}  // namespace

HalfFramePerforation half_frame_perforation_test(const LumaRaster& raster, std::uint64_t a) {
    const double frame = double(a);
    const double share = frame / double(raster.height);
    // With an integer a this also keeps H >= 3, so rows 2 and H - 3 exist.
    if (!(share >= 0.62 && share <= 0.86)) return {};

    bool top = true;
    if (!dark_border_row(raster, 2)) {
        if (!dark_border_row(raster, raster.height - 3)) return {};
        top = false;
    }
    const std::vector<double> values = past_border_maxima(raster, top, a);

    std::optional<PitchFit> best;
    for (const double threshold : {0.97, 0.99, 0.93}) {
        const std::vector<double> centres = hole_centres(values, threshold, frame);
        if (centres.size() < 5 || centres.size() > 24) continue;
        fit_pitch_grid(centres, frame, best);
    }
    if (!best) return {};
    return {true, best->pitch};
}

std::vector<double> perforation_pitches(const LumaRaster& raster, bool from_bottom,
                                        std::uint64_t a) {
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    const std::uint64_t rows = h / 16;
    std::vector<bool> bright(w, false);
    for (std::uint64_t x = 0; x < w; ++x) {
        for (std::uint64_t i = 0; i < rows; ++i) {
            if (luma_pixel(raster, x, from_bottom ? h - 1 - i : i) >= 0.85) {
                bright[x] = true;
                break;
            }
        }
    }
    std::vector<HoleRun> runs = flag_runs(bright);
    const std::uint64_t shortest = a / 40;
    std::erase_if(runs, [&](const HoleRun& run) { return run.length < shortest; });

    const double frame = double(a);
    std::vector<double> pitches;
    for (std::size_t i = 0; i + 5 <= runs.size(); ++i) {
        const HoleRun* window = &runs[i];
        const double pitch = (window[4].centre() - window[0].centre()) / 4.0;
        if (!plausible_pitch(frame, pitch)) continue;
        bool regular = true;
        for (int j = 0; j < 5 && regular; ++j) {
            const double size = double(window[j].length) / pitch;
            regular = size >= 0.16 && size <= 0.56;
        }
        for (int j = 0; j < 4 && regular; ++j) {
            const double spacing = (window[j + 1].centre() - window[j].centre()) / pitch;
            regular = std::abs(spacing - 1.0) <= 0.05;
        }
        if (regular) pitches.push_back(pitch);
    }
    return pitches;
}

}  // namespace kestrine
