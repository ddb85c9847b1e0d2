// The process-wide aspect-fit cache: for one list of frame aspect ratios, how
// well every frame of width L (0 to 1200 pixels) and height n fits the list.
// The ranking reads it for every pair of candidate column lines of every photo
// and angle, so each width's fits are computed once per process, on the first
// read of that width, and kept as runs of consecutive heights. Formats with
// equal ratio lists share one cache; caches are never dropped.
#pragma once

#include "detect/ranking/format_table.hpp"
#include "once_cell.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrine {

// One run of heights that fit a width: values[i] is the fit of the height
// start + i; every value lies in (0.05, 1].
struct FitRange {
    std::uint64_t start = 0;
    std::vector<double> values;

    friend bool operator==(const FitRange&, const FitRange&) = default;
};

// The fit of a frame of width L and height n (n >= 1) to the ratio list: the
// smallest |ln t| over the ratios r with t = (L / n) / r in [0.8, 1.25],
// mapped to 1 - d / 0.22 and clamped to [0, 1]; 0 when no ratio counts.
double aspect_fit(std::span<const double> ratios, std::uint64_t width, std::uint64_t height);

// The runs of width L: every height 1 to 1200 whose fit exceeds 0.05, grouped
// into runs of consecutive heights in ascending order. Only the heights within
// each ratio's window [L * 0.8 / r, L * 1.25 / r] are evaluated, since no other
// height can fit.
std::vector<FitRange> fill_fit_ranges(std::span<const double> ratios, std::uint64_t width);

// An inclusive range of frame heights.
struct HeightWindow {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    friend bool operator==(const HeightWindow&, const HeightWindow&) = default;
};

// Replaces `out` with ascending, disjoint windows that hold every height n
// >= 1 whose aspect_fit(ratios, width, n) reaches `least`: around each ratio
// r, the heights within a factor of exp(0.22 * (1 - least)) of width / r,
// widened so that no rounding of the fit can fall outside. Windows may hold
// heights that fit less. Nothing reaches a least above 1; a least that is not
// above 0 (or not a number) gives the single window [0, max].
void fit_height_windows(std::span<const double> ratios, std::uint64_t width, double least,
                        std::vector<HeightWindow>& out);

class FormatFitCache {
public:
    static constexpr std::uint64_t kMaxWidth = 1200;

    explicit FormatFitCache(std::span<const double> ratios);

    std::span<const double> ratios() const { return ratios_; }

    // The runs of width w, computed on the first read of w. A width beyond
    // 1200 is a broken caller (the working raster is never wider).
    const std::vector<FitRange>& cell(std::uint64_t width) const {
        if (width > kMaxWidth) [[unlikely]] width_fault(width);
        return cells_[width].get_or_init([&] { return fill_cell(width); });
    }

    // The stored fit of a frame of width w and height h; none when h lies in
    // no run (such a frame is not a candidate).
    std::optional<double> fit(std::uint64_t width, std::uint64_t height) const;

private:
    [[noreturn]] static void width_fault(std::uint64_t width);
    std::vector<FitRange> fill_cell(std::uint64_t width) const;

    // An own copy of the list: the cache outlives any one caller's spec.
    std::vector<double> ratios_;
    mutable std::array<OnceCell<std::vector<FitRange>>, kMaxWidth + 1> cells_;
};

// The shared caches of the specs' ratio lists, in the order of the specs:
// an existing cache when one was made for an equal list (same length, equal
// elements as reals), else a new one that is registered for later requests.
// No cell is filled here.
std::vector<std::shared_ptr<const FormatFitCache>> format_fit_cache(
    std::span<const FormatSpec> specs);

std::shared_ptr<const FormatFitCache> format_fit_cache(const FormatSpec& spec);

// How many cache cells this process has filled so far, over all caches; each
// cell counts once however many threads read it first.
std::uint64_t fit_cells_filled();

}  // namespace kestrine
