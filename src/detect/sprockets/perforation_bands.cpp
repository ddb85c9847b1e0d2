#include "detect/sprockets/perforation_bands.hpp"

#include "debug_text.hpp"
#include "numeric.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrine {

namespace {

struct Run {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

struct Candidate {
    std::uint64_t top = 0;
    std::uint64_t bottom = 0;
    double pitch = 0.0;
};

// The bright mask as `lines` contiguous lines of `positions` flags. The
// vertical orientation is stored transposed so that both orientations scan
// contiguous memory.
struct Mask {
    std::uint64_t lines = 0;
    std::uint64_t positions = 0;
    std::vector<std::uint8_t> flags;

    const std::uint8_t* line(std::uint64_t y) const { return flags.data() + y * positions; }
};

// The horizontal mask: one line per raster row.
Mask build_mask(const LumaRaster& raster, double white_level) {
    Mask mask;
    mask.lines = raster.height;
    mask.positions = raster.width;
    const std::uint64_t n = raster.width * raster.height;
    mask.flags.resize(n);
    const double* src = raster.samples.data();
    std::uint8_t* flags = mask.flags.data();
    for (std::uint64_t i = 0; i < n; ++i) flags[i] = src[i] >= white_level ? 1 : 0;
    return mask;
}

// The vertical mask, one line per raster column, from the horizontal one:
// transposed in square tiles, so that both sides of the copy stay in the
// caches.
Mask transposed(const Mask& rows) {
    constexpr std::uint64_t kTile = 64;
    Mask mask;
    mask.lines = rows.positions;
    mask.positions = rows.lines;
    mask.flags.resize(rows.flags.size());
    const std::uint8_t* from = rows.flags.data();
    std::uint8_t* to = mask.flags.data();
    for (std::uint64_t y0 = 0; y0 < rows.lines; y0 += kTile) {
        const std::uint64_t y1 = std::min(rows.lines, y0 + kTile);
        for (std::uint64_t x0 = 0; x0 < rows.positions; x0 += kTile) {
            const std::uint64_t x1 = std::min(rows.positions, x0 + kTile);
            for (std::uint64_t y = y0; y < y1; ++y) {
                for (std::uint64_t x = x0; x < x1; ++x) {
                    to[x * rows.lines + y] = from[y * rows.positions + x];
                }
            }
        }
    }
    return mask;
}

// Element at index floor(n / 2) of the values sorted ascending.
std::uint64_t middle_element(std::vector<std::uint64_t> values) {
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Whether line `y` of the mask has a set flag somewhere inside the run.
bool line_hits_run(const Mask& mask, std::uint64_t y, const Run& run) {
    const std::uint8_t* flags = mask.line(y) + run.first;
    for (std::uint64_t i = 0; i < run.length; ++i) {
        if (flags[i] != 0) return true;
    }
    return false;
}

// A line qualifies for the band's extent when it crosses at least two of
// the strip's runs and at least a quarter of them.
bool line_qualifies(const Mask& mask, std::uint64_t y, const std::vector<Run>& runs) {
    std::uint64_t hits = 0;
    for (const Run& run : runs) {
        if (line_hits_run(mask, y, run)) ++hits;
    }
    return hits >= 2 && 4 * hits >= runs.size();
}

// Examines the strip of `depth` lines from `start`; appends a candidate when
// the strip holds a regular row of holes.
void examine_strip(const Mask& mask, std::uint64_t start, std::uint64_t depth,
                   std::vector<std::uint8_t>& counts, std::vector<Candidate>& out) {
    const std::uint64_t len = mask.positions;
    const double gap_min = std::max(0.03 * static_cast<double>(len), 12.0);
    const double gap_max = 0.25 * static_cast<double>(len);
    const std::uint64_t need = std::max<std::uint64_t>(1, depth / 8);

    // A strip is at most 28 lines deep, so 8-bit counts cannot overflow,
    // and eight of them add as one 64-bit word without carries between them.
    std::fill(counts.begin(), counts.end(), std::uint8_t{0});
    std::uint8_t* sums = counts.data();
    const std::uint64_t words = len / 8;
    for (std::uint64_t y = start; y < start + depth; ++y) {
        const std::uint8_t* flags = mask.line(y);
        for (std::uint64_t i = 0; i < words; ++i) {
            std::uint64_t sum;
            std::uint64_t add;
            std::memcpy(&sum, sums + 8 * i, 8);
            std::memcpy(&add, flags + 8 * i, 8);
            sum += add;
            std::memcpy(sums + 8 * i, &sum, 8);
        }
        for (std::uint64_t p = 8 * words; p < len; ++p) {
            sums[p] = static_cast<std::uint8_t>(sums[p] + flags[p]);
        }
    }

    std::uint64_t bright_count = 0;
    std::vector<Run> runs;
    for (std::uint64_t p = 0; p < len;) {
        if (counts[p] < need) {
            ++p;
            continue;
        }
        Run run{p, 0};
        while (p < len && counts[p] >= need) {
            ++run.length;
            ++p;
        }
        bright_count += run.length;
        runs.push_back(run);
    }
    const double share = static_cast<double>(bright_count) / static_cast<double>(len);
    if (!(share >= 0.1 && share <= 0.8)) return;
    if (runs.size() < 5) return;

    std::vector<std::uint64_t> lengths;
    lengths.reserve(runs.size());
    for (const Run& run : runs) lengths.push_back(run.length);
    const std::uint64_t m = middle_element(lengths);
    const double md = static_cast<double>(m);

    std::vector<std::uint64_t> regular_firsts;
    for (const Run& run : runs) {
        const double l = static_cast<double>(run.length);
        if (0.5 * md <= l && l <= 1.8 * md) regular_firsts.push_back(run.first);
    }
    if (regular_firsts.size() < 5) return;

    std::vector<std::uint64_t> gaps;
    gaps.reserve(regular_firsts.size() - 1);
    for (std::size_t i = 1; i < regular_firsts.size(); ++i) {
        gaps.push_back(regular_firsts[i] - regular_firsts[i - 1]);
    }
    // The gaps' middle element at index floor((k - 1) / 2), k - 1 gaps.
    const std::uint64_t g = middle_element(gaps);
    const double gd = static_cast<double>(g);
    if (!(gap_min <= gd && gd <= gap_max)) return;

    // A gap of one or two pitches is allowed, so one missing hole does not
    // break the band.
    for (std::uint64_t e : gaps) {
        const double q = static_cast<double>(e) / gd;
        const double r = std::max(round_half_away(q), 1.0);
        if (r > 2.0 || std::fabs(q - r) > 0.18) return;
    }
    if (!(0.25 * gd <= md && md <= 0.8 * gd)) return;

    std::uint64_t top = 0;
    bool found = false;
    for (std::uint64_t y = start; y < start + depth; ++y) {
        if (line_qualifies(mask, y, runs)) {
            top = y;
            found = true;
            break;
        }
    }
    if (!found) return;
    std::uint64_t bottom = top;
    for (std::uint64_t y = start + depth; y-- > start;) {
        if (line_qualifies(mask, y, runs)) {
            bottom = y;
            break;
        }
    }
    out.push_back(Candidate{top, bottom, gd});
}

void find_bands_of_orientation(const Mask& mask, bool vertical,
                               std::vector<PerforationBand>& bands) {
    const std::uint64_t lines = mask.lines;
    std::vector<std::uint8_t> counts(mask.positions);
    std::vector<Candidate> candidates;

    for (std::uint64_t depth : {4u, 8u, 16u, 28u}) {
        if (depth >= lines) continue;
        const std::uint64_t step = std::max<std::uint64_t>(1, depth / 2);
        for (std::uint64_t s = 0; s + depth <= lines; s += step) {
            examine_strip(mask, s, depth, counts, candidates);
        }
    }

    // Overlapping strips of several depths meet the same band many times;
    // sorting by first line and merging folds them into one band.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.top < b.top; });
    for (const Candidate& c : candidates) {
        if (!bands.empty()) {
            PerforationBand& last = bands.back();
            if (last.vertical == vertical && c.top <= last.end + 2 &&
                std::fabs(c.pitch / last.pitch - 1.0) <= 0.15) {
                last.end = std::max(last.end, c.bottom);
                last.pitch = (c.pitch + last.pitch) / 2.0;
                continue;
            }
        }
        bands.push_back(PerforationBand{vertical, c.top, c.bottom, c.pitch});
    }

    std::erase_if(bands, [&](const PerforationBand& b) {
        if (b.vertical != vertical) return false;
        const std::uint64_t thickness = b.end + 1 - b.start;
        const double t = static_cast<double>(thickness);
        const double centre =
            static_cast<double>(b.start + b.end) / 2.0 / static_cast<double>(lines);
        if (b.pitch < t) return true;
        // A band cut by the image edge may show only a sliver of its holes.
        if (b.start > 0 && b.end + 1 < lines && t < 0.12 * b.pitch) return true;
        // Perforations run along the film's edges, never across the middle.
        return 0.35 < centre && centre < 0.65;
    });
}

}  // namespace

std::vector<PerforationBand> find_perforation_bands(const LumaRaster& raster, double white_level) {
    std::vector<PerforationBand> bands;
    {
        const Mask rows = build_mask(raster, white_level);
        find_bands_of_orientation(rows, false, bands);
        find_bands_of_orientation(transposed(rows), true, bands);
    }
    if (trace_enabled()) trace_line(perforation_bands_trace_text(white_level, bands));
    return bands;
}

std::string debug_perforation_bands(const std::vector<PerforationBand>& bands) {
    DebugList list;
    for (const PerforationBand& b : bands) {
        list.item(DebugRecord("PerforationBand")
                      .field("vertical", debug_bool(b.vertical))
                      .field("start", debug_u64(b.start))
                      .field("end", debug_u64(b.end))
                      .field("pitch", debug_real(b.pitch))
                      .finish());
    }
    return list.finish();
}

std::string perforation_bands_trace_text(double white_level,
                                         const std::vector<PerforationBand>& bands) {
    return "perforation bands (threshold " + fixed_real(white_level, 3) +
           "): " + debug_perforation_bands(bands);
}

}  // namespace kestrine
