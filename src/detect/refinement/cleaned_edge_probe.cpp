/*
 * Samples eight columns across the left and right edges in 64 rows and turns the depth of the
 * brightness fall in each row into one inset per edge. Each row votes for a depth of 0 to 3, and
 * the deepest level with more than five votes sets the inset, so a few noisy rows change nothing.
 */
#include "detect/refinement/cleaned_edge_probe.hpp"

#include "detect/io/rotated_view.hpp"
#include "detect/refinement/cleanup_box.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrine {

namespace {

// Columns of one row from outside the edge inward: left - 3 .. left + 4, or
// right + 2 .. right - 5; a column left of 0 reads column 0.
std::array<std::uint64_t, 8> probe_columns(const CleanupBox& box, bool right_edge) {
    std::array<std::uint64_t, 8> cols{};
    for (std::int64_t i = 0; i < 8; ++i) {
        // On both sides index 3 is the first column inside the box, since right is exclusive: left
        // - 3 + 3 = left and right + 2 - 3 = right - 1.
        const std::int64_t c = right_edge ? static_cast<std::int64_t>(box.right) + 2 - i
                                          : static_cast<std::int64_t>(box.left) - 3 + i;
        cols[static_cast<std::size_t>(i)] = c > 0 ? static_cast<std::uint64_t>(c) : 0;
    }
    return cols;
}

// How many columns past the band's start the fall lies in one row: 0 to 3.
std::int64_t fall_depth(const std::array<double, 8>& b) {
    double outside = 0.0;
    for (std::size_t i = 0; i < 5; ++i) outside = std::fmax(outside, b[i]);
    if (!(outside >= 0.45)) return 0;
    const double thr = outside - 0.05;
    double best = 0.025;
    std::int64_t f = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!(b[i] >= thr)) continue;
        // The fall must begin in the next column and still hold two columns on, so a single dark
        // pixel scores nothing. With the cap at 0.12 and a strict comparison, the outermost of
        // several full falls wins.
        double d = std::fmin(1.6 * (b[i] - b[i + 1]), b[i] - b[i + 2]);
        d = std::fmin(d, 0.12);
        if (d > best) {
            best = d;
            // Counts the bright columns inside the box: four samples of 0.8 followed by 0.3 fall
            // after i = 3, which gives 1.
            f = std::max<std::int64_t>(static_cast<std::int64_t>(i) - 2, 0);
        }
    }
    return f;
}

std::uint64_t probe_edge(const RotatedView& view, const CleanupBox& box, bool right_edge) {
    const std::array<std::uint64_t, 8> cols = probe_columns(box, right_edge);
    std::uint64_t c1 = 0;
    std::uint64_t c2 = 0;
    std::uint64_t c3 = 0;
    for (std::uint64_t i = 1; i <= 64; ++i) {
        const std::uint64_t y = box.top + (i * box.h) / 65;
        std::array<double, 8> b{};
        for (std::size_t j = 0; j < 8; ++j) b[j] = view.sample(cols[j], y);
        const std::int64_t f = fall_depth(b);
        if (f >= 1) ++c1;
        if (f >= 2) ++c2;
        if (f == 3) ++c3;
    }
    // The counts are nested (c1 >= c2 >= c3), so the deepest is tested first: 20, 8 and 4 rows
    // with a limit of 2 give 4.
    const std::uint64_t limit = box.small_limit;
    if (c3 > 5) return limit + 3;
    if (c2 > 5) return limit + 2;
    if (c1 > 5) return limit + 1;
    return 0;
}

}  // namespace

CleanedEdgeInsets probe_cleaned_edges(const FrameCandidate& chosen, const LumaRaster& raster) {
    const CleanupBox box = cleanup_box(chosen, raster.width, raster.height);
    const RotatedView view(raster, chosen.angle);
    return {probe_edge(view, box, false), probe_edge(view, box, true)};
}

}  // namespace kestrine
