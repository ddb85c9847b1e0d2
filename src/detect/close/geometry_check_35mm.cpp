#include "detect/close/geometry_check_35mm.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "detect/close/perforation_pitch.hpp"
#include "detect/close/side_balance.hpp"
#include "detect/io/luma_pixel.hpp"
#include "detect/io/rotated_view.hpp"
#include "detect/io/view_samplers.hpp"
#include "numeric.hpp"

namespace kestrine {

namespace {

void withdraw(FrameCandidate& box) {
    if (box.state == kStateAccepted) box.state = kStateNotAccepted;
}

std::uint64_t box_width(const FrameCandidate& box) {
    return box.right > box.left ? box.right - box.left : 0;
}

std::uint64_t box_height(const FrameCandidate& box) {
    return box.bottom > box.top ? box.bottom - box.top : 0;
}

// Whether one of the first `reads` pixels from the border inward, on the line
// through position p across side `side`, is at least 0.4.
bool border_line_bright(const LumaRaster& raster, unsigned side, std::uint64_t p,
                        std::uint64_t reads) {
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    for (std::uint64_t t = 0; t < reads; ++t) {
        double v = 0.0;
        switch (side) {
            case kBoxLeft:
                v = luma_pixel(raster, t, p);
                break;
            case kBoxTop:
                v = luma_pixel(raster, p, t);
                break;
            case kBoxRight:
                v = luma_pixel(raster, W - 1 - t, p);
                break;
            default:
                v = luma_pixel(raster, p, H - 1 - t);
                break;
        }
        if (v >= 0.4) return true;
    }
    return false;
}

// A box that nearly fills the raster and reaches its border on some side:
// when three sides show a bright surround all along, a side at the border
// that is dark almost all along is no frame edge; the film goes on there.
bool margins_withdraw(const LumaRaster& raster, const FrameCandidate& box, std::uint64_t w,
                      std::uint64_t h) {
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    if (!(100 * w >= 95 * W && 100 * h >= 95 * H)) return false;

    const std::uint64_t lim = std::max<std::uint64_t>(3, H / 80);
    const std::array<std::uint64_t, 4> margins = {
        box.left, box.top, W > box.right ? W - box.right : 0, H > box.bottom ? H - box.bottom : 0};
    if (std::none_of(margins.begin(), margins.end(), [&](std::uint64_t m) { return m <= lim; })) {
        return false;
    }

    std::array<int, 4> counts{};
    for (unsigned side = 0; side < 4; ++side) {
        const bool vertical = side == kBoxLeft || side == kBoxRight;
        const std::uint64_t along = vertical ? H : W;
        const std::uint64_t across = vertical ? W : H;
        const std::uint64_t depth = margins[side] == 0 ? 1 : std::min(margins[side], lim);
        const std::uint64_t reads = std::min(depth, across);
        for (std::uint64_t k = 0; k < 64; ++k) {
            if (border_line_bright(raster, side, (8 + k) * along / 80, reads)) ++counts[side];
        }
    }

    if (std::count_if(counts.begin(), counts.end(), [](int c) { return c >= 40; }) != 3) {
        return false;
    }
    for (unsigned side = 0; side < 4; ++side) {
        if (margins[side] <= lim && counts[side] < 16) return true;
    }
    return false;
}

// The frame width that a perforation pitch of p pixels implies, in mm, must
// lie within what 35 mm cameras expose.
bool any_implausible_width(const std::vector<double>& pitches, std::uint64_t w) {
    return std::any_of(pitches.begin(), pitches.end(), [&](double p) {
        const double mm = 4.75 * static_cast<double>(w) / p;
        return mm < 34.5 || mm > 37.8;
    });
}

// A wide box spanning most of the raster: the perforations along the top or
// bottom border must agree with a 3:2 frame of this width.
bool pitch_withdraws(const LumaRaster& raster, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    if (!(5 * h >= 4 * H && 3 * w >= 2 * W && 10 * w >= 11 * h)) return false;

    const double dev = std::fabs((static_cast<double>(w) / static_cast<double>(h)) / 1.5 - 1.0);
    const std::vector<double> top = perforation_pitches(raster, false, h);
    if (dev > 0.035) {
        // Not 3:2, yet perforations in view: the box is not one frame.
        return !top.empty() || !perforation_pitches(raster, true, h).empty();
    }
    return any_implausible_width(top, w) ||
           any_implausible_width(perforation_pitches(raster, true, h), w);
}

struct EdgeMatch {
    std::int64_t offset = 0;
    double score = 0.0;
};

// How well a clean step down at depth o into the side explains the side:
// strong and even along the whole side (four bins), sharp rather than a slow
// ramp, and with its outer part at the level of the flat band just inside the
// side. Nothing when the step does not qualify.
std::optional<double> step_match_score(const SideSample& sides, unsigned side, std::uint64_t first,
                                       std::uint64_t n, std::int64_t o, double inside_level) {
    std::array<double, 4> bins{};
    double sharp = 0.0;
    double flat = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t p = first + i;
        const double a = side_mean3(sides, side, p, o - 3);
        const double b = side_mean3(sides, side, p, o);
        const double c = side_mean3(sides, side, p, o - 6);
        const double e = side_mean3(sides, side, p, o + 3);
        bins[4 * i / n] += std::clamp(150.0 * (a - b), -1.0, 1.0);
        sharp += std::clamp(150.0 * (1.5 * (a - b) - 0.5 * (c - e)), -1.0, 1.0);
        flat += std::fabs(a - inside_level);
    }
    const double nn = static_cast<double>(n);
    const double total = bins[0] + bins[1] + bins[2] + bins[3];
    const bool even =
        std::none_of(bins.begin(), bins.end(), [&](double v) { return v < -0.02 * nn; }) &&
        std::count_if(bins.begin(), bins.end(), [&](double v) { return v > 0.01 * nn; }) >= 3;
    if (sharp / nn >= 0.1 && flat / nn <= 0.012 && total / nn >= 0.13 && even) {
        return sharp / nn + total / nn;
    }
    return std::nullopt;
}

// The depth of the one clean step near the excess width; nothing when none
// matches or when a rival step four or more pixels away is nearly as good.
std::optional<std::int64_t> find_edge_offset(const SideSample& sides, unsigned side,
                                             std::uint64_t first, std::uint64_t n,
                                             std::int64_t excess, std::uint64_t h,
                                             double inside_level) {
    const std::int64_t d = std::max<std::int64_t>(5, static_cast<std::int64_t>(h / 50));
    std::vector<EdgeMatch> matches;
    for (std::int64_t o = std::max<std::int64_t>(7, excess - d); o <= excess + d; ++o) {
        if (const auto score = step_match_score(sides, side, first, n, o, inside_level)) {
            matches.push_back({o, *score});
        }
    }
    if (matches.empty()) return std::nullopt;

    EdgeMatch best = matches.front();
    for (const EdgeMatch& m : matches) {
        if (!total_less(m.score, best.score)) best = m;  // the later offset on a tie
    }
    for (const EdgeMatch& m : matches) {
        const std::int64_t apart =
            m.offset > best.offset ? m.offset - best.offset : best.offset - m.offset;
        if (apart >= 4 && m.score > 0.75 * best.score) return std::nullopt;
    }
    return best.offset;
}

// The left and right edges: a side much darker outside than in is suspect.
// A box as high as a frame but too wide, with one side on a dark gap and the
// picture flat right inside it, has overshot that edge; it loses its
// acceptance, and wins it back only when both the opposite side and the top
// and bottom are clean and a single clean step shows where the edge belongs.
void check_edge_balance(const LumaRaster& raster, FormatResult& result, std::uint64_t w,
                        std::uint64_t h, bool three_two) {
    FrameCandidate& box = result.chosen;
    const RotatedView view(raster, box.angle);
    const SideSample sides = side_sample(view, box.left, box.top, box.right, box.bottom);

    const std::uint64_t first = box.top + 4;
    const std::uint64_t end = box.bottom >= 4 ? box.bottom - 4 : 0;
    const std::uint64_t n = end > first ? end - first : 0;
    const double nn = static_cast<double>(n);
    const double b_left = step_balance_sum(first, end, sides, kBoxLeft) / nn;
    const double b_right = step_balance_sum(first, end, sides, kBoxRight) / nn;
    const double lo = std::min(b_left, b_right);
    const double hi = std::max(b_left, b_right);

    if (lo > -0.5) return;
    if (lo < -0.6 && three_two && half_frame_perforation_test(raster, h).found) {
        withdraw(box);
        return;
    }
    if (hi < -0.25) {
        const std::array<unsigned, 2> both = {kBoxLeft, kBoxRight};
        if (has_flat_side_step(sides, both)) withdraw(box);
        return;
    }

    const unsigned dark_side = b_left > b_right ? kBoxRight : kBoxLeft;
    const std::int64_t excess =
        static_cast<std::int64_t>(w) - round_to<std::int64_t>(1.5 * static_cast<double>(h));
    if (excess < std::max<std::int64_t>(10, static_cast<std::int64_t>(h / 32))) return;

    const SideLevels levels = side_levels(sides, dark_side);
    if (levels.inside_level < 0.4 || levels.inside_spread > 0.012) return;

    withdraw(box);

    if (hi < 0.25 || mean_side_balance(sides, kBoxTop) < 0.18 ||
        mean_side_balance(sides, kBoxBottom) < 0.18) {
        return;
    }
    const std::optional<std::int64_t> offset =
        find_edge_offset(sides, dark_side, first, n, excess, h, levels.inside_level);
    if (!offset) return;

    const auto move = static_cast<std::uint64_t>(*offset + 1);
    if (dark_side == kBoxLeft) {
        box.left += move;
    } else {
        box.right -= move;
    }
    box.state = kStateAccepted;
    if (!result.candidates.empty()) result.candidates.front() = box;
}

}  // namespace

void check_35mm_geometry(const LumaRaster& raster, FormatResult& result) {
    FrameCandidate& box = result.chosen;
    const std::uint64_t w = box_width(box);
    const std::uint64_t h = box_height(box);
    if (h < 280 || box.state != kStateAccepted || !(std::fabs(box.angle) <= 2.5)) return;

    if (margins_withdraw(raster, box, w, h) || pitch_withdraws(raster, w, h)) {
        withdraw(box);
        return;
    }

    // A box of another shape that shows half-frame perforations holds two
    // half frames, not one full frame.
    const double q = static_cast<double>(w) / static_cast<double>(h);
    const bool three_two = 1.44 <= q && q <= 1.56;
    if (!three_two && 0.86 <= q && q <= 1.8 && half_frame_perforation_test(raster, h).found) {
        withdraw(box);
    }
    if (!(1.4 <= q && q <= 1.7)) return;

    check_edge_balance(raster, result, w, h, three_two);
}

}  // namespace kestrine
