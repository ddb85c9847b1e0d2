/*
 * Looks along the inward diagonal of each box corner for a strong brightness change and turns the
 * depths found into insets for the four sides. box_corners supplies each corner with its inward
 * direction, probe_corner reads short means across that diagonal through the view, and
 * probe_corners merges the results. Unless at least three corners yield a depth, every side gets
 * the fallback inset.
 */
#include "detect/corners/corner_probe.hpp"

#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrine {

namespace {

// Stays below any measured depth, which is at least 4, so the maximum taken over two corners
// prefers a measured one.
constexpr std::uint64_t kUnmeasured = 2;

std::int32_t wrap32(std::uint64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// c + a * d in wrapping 32-bit arithmetic, read as 0 when not positive.
std::uint64_t corner_coordinate(std::int32_t c, std::int32_t a, std::int32_t d) {
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) +
                                             static_cast<std::uint32_t>(a) *
                                                 static_cast<std::uint32_t>(d));
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

double corner_sample(const RotatedView& view, const CornerPoint& c, std::int32_t a,
                     std::int32_t b) {
    return view.sample(corner_coordinate(c.x, a, c.dx), corner_coordinate(c.y, b, c.dy));
}

// The sum is formed unsigned because signed overflow would be undefined.
std::int32_t add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The mean of three samples across the diagonal, centred on diagonal step
// s: (s - 1, s + 1), (s, s), (s + 1, s - 1), summed in that order.
double diagonal_mean(const RotatedView& view, const CornerPoint& c, std::int32_t s) {
    double sum = corner_sample(view, c, add32(s, -1), add32(s, 1));
    sum += corner_sample(view, c, s, s);
    return add_view_sample(view, c, s, sum) / 3.0;
}

}  // namespace

std::array<CornerPoint, 4> box_corners(const CropBox& box) {
    const std::int32_t l = wrap32(box.left);
    const std::int32_t t = wrap32(box.top);
    const std::int32_t r = wrap32(box.right);
    const std::int32_t b = wrap32(box.bottom);
    // The directions point into the box, so negative diagonal steps lie outside it at every
    // corner. The order, clockwise from the top left, is what probe_corners relies on when it
    // pairs corners into sides.
    return {CornerPoint{l, t, 1, 1}, CornerPoint{r, t, -1, 1}, CornerPoint{r, b, -1, -1},
            CornerPoint{l, b, 1, -1}};
}

double add_view_sample(const RotatedView& view, const CornerPoint& corner, std::int32_t k,
                       double sum) {
    return sum + corner_sample(view, corner, add32(k, 1), add32(k, -1));
}

std::int32_t corner_band(std::uint64_t m) {
    // Four is the smallest band that can yield a result: it gives 7 values and lets the scan in
    // probe_corner reach j = 3, the lowest index accepted there.
    const std::int32_t band = saturate_cast<std::int32_t>(0.03 * static_cast<double>(m));
    return band < 5 ? 4 : band;
}

std::optional<std::uint64_t> probe_corner(const RotatedView& view, const CornerPoint& c,
                                          std::int32_t band) {
    // Two diagonal triples each side of the corner point, averaged.
    const double outside = (diagonal_mean(view, c, -4) + diagonal_mean(view, c, -3)) * 0.5;
    // The inside triples use steps -1 to 2 and the outside ones -5 to -2, so no step enters both
    // means. A difference of 0.03 or more right at the corner ends the probe before the deeper
    // scan.
    const double inside = (diagonal_mean(view, c, 0) + diagonal_mean(view, c, 1)) * 0.5;
    if (std::abs(inside - outside) >= 0.03) return std::nullopt;

    // p[i] is centred on diagonal step i - 1; band + 3 values.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(band, 0) + 3);
    std::vector<double> p(count);
    for (std::size_t i = 0; i < count; ++i) {
        p[i] = diagonal_mean(view, c, add32(wrap32(i), -1));
    }

    // The largest two-step change; the deepest one wins a tie.
    std::size_t best_j = 2;
    double step = 0.0;
    bool found = false;
    for (std::size_t j = 2; j + 4 <= count; ++j) {  // j up to band - 1
        const double d = std::abs(p[j] - p[j + 2]);
        // Were a not-a-number difference taken first, each later comparison with it would be false
        // and no real candidate could replace it.
        if (std::isnan(d)) continue;
        if (!found || d >= step) {
            found = true;
            best_j = j;
            step = d;
        }
    }

    // fmax and fmin ignore a not-a-number operand, so the first real value replaces these starting
    // values and unreadable means do not disturb the range.
    double hi = std::nan("");
    double lo = std::nan("");
    for (const double v : p) {
        hi = std::fmax(hi, v);
        lo = std::fmin(lo, v);
    }
    const double half_range = (hi - lo) * 0.5;

    // The change must also reach half of the whole range, so that it stands out from other
    // variation along the diagonal. A fall from 0.8 at p[10] to 0.5 at p[12], among values from
    // 0.4 to 0.9, passes with 0.3 against 0.25; it is centred on step 10 and returns 11.
    if (best_j >= 3 && step >= 0.05 && step >= half_range) {
        return static_cast<std::uint64_t>(best_j) + 1;
    }
    return std::nullopt;
}

EdgeInsetArray probe_corners(const RotatedView& view, const CropBox& box) {
    const std::uint64_t w = box.right > box.left ? box.right - box.left : 0;
    const std::uint64_t h = box.bottom > box.top ? box.bottom - box.top : 0;
    const std::int32_t band = corner_band(std::min(w, h));

    std::array<std::uint64_t, 4> c{kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured};
    unsigned measured = 0;
    const std::array<CornerPoint, 4> corners = box_corners(box);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (const auto v = probe_corner(view, corners[i], band)) {
            c[i] = *v;
            ++measured;
        }
    }
    if (measured < 3) return {kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured};
    // Each side takes the larger depth of its two corners, in the order left, top, right, bottom.
    // Depths 5, 9 and 6 with the bottom left unmeasured give insets 5, 9, 9 and 6.
    return {std::max(c[0], c[3]), std::max(c[0], c[1]), std::max(c[1], c[2]),
            std::max(c[2], c[3])};
}

}  // namespace kestrine
