#include "detect/boundaries/boundary_reangle.hpp"

#include "detect/io/rotated_view.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrine {

namespace {

// Below this limit the search never turns a box, so the fits may not either.
constexpr double kSmallestAngleLimit = 0.125;

// A fit may tilt this far (degrees) from the box's new axis.
constexpr double kAgreement = 1.0;

// How far a fitted edge may reach outside a box trimmed off a rebate.
constexpr double kHoldMargin = 4.0;

// A box must be more than this many pixels wide and high.
constexpr std::uint64_t kThinnest = 4;

// A point of the old view in the view turned `delta` degrees further, both
// about the raster's centre.
class ViewTurn {
public:
    ViewTurn(double delta, std::uint64_t width, std::uint64_t height)
        : cx_(rotation_centre(width)),
          cy_(rotation_centre(height)),
          c_(std::cos(deg_to_rad(delta))),
          s_(std::sin(deg_to_rad(delta))) {}

    double x(double x, double y) const { return cx_ + (x - cx_) * c_ - (y - cy_) * s_; }
    double y(double x, double y) const { return cy_ + (x - cx_) * s_ + (y - cy_) * c_; }

private:
    double cx_;
    double cy_;
    double c_;
    double s_;
};

double real(std::uint64_t v) { return static_cast<double>(v); }

}  // namespace

Reangle reangle_from_fits(const EdgeFits& fits, double seed_angle, double max_angle) {
    std::size_t count = 0;
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    for (const std::optional<EdgeFit>& f : fits) {
        if (!f) continue;
        ++count;
        // Written out, not fmin / fmax: given +0 and -0 those may return
        // either, and the compiler is free to swap their operands, so the
        // zero kept (and with it the sign of a new angle of 0) would depend
        // on the optimiser. The first of equal angles is kept, and one that
        // is not a number is passed over.
        const double a = f->angle;
        if (a < smallest) smallest = a;
        if (a > largest) largest = a;
    }
    if (count < 2 || !(max_angle >= kSmallestAngleLimit)) return {seed_angle, 0.0};
    const double turned =
        std::clamp((smallest + largest) / 2.0 + seed_angle, -max_angle, max_angle);
    const double angle = round_half_away(turned * 100.0) / 100.0;
    return {angle, angle - seed_angle};
}

FrameCandidate rebuild_box(const FrameCandidate& seed, const Reangle& reangle,
                           const EdgeFits& fits, const EdgeFlags& vouched,
                           const std::optional<PerforationPrior>& prior, std::uint64_t width,
                           std::uint64_t height, bool hold_near_seed) {
    const ViewTurn turn(reangle.delta, width, height);
    const double l = real(seed.left), t = real(seed.top), r = real(seed.right),
                 b = real(seed.bottom);

    // Each edge as a real, before the conversion that takes negatives to 0.
    double edge[4] = {l, r, t, b};
    if (const auto& f = fits[kEdgeLeft]) {
        edge[kEdgeLeft] = std::ceil(std::fmax(turn.x(f->p0.x, f->p0.y), turn.x(f->p1.x, f->p1.y)));
        if (hold_near_seed) {
            const double outer = std::ceil(std::fmax(turn.x(l, t), turn.x(l, b))) - kHoldMargin;
            edge[kEdgeLeft] = std::fmax(edge[kEdgeLeft], outer);
        }
    }
    if (const auto& f = fits[kEdgeRight]) {
        edge[kEdgeRight] =
            std::floor(std::fmin(turn.x(f->p0.x, f->p0.y), turn.x(f->p1.x, f->p1.y)));
        if (hold_near_seed) {
            const double outer = std::floor(std::fmin(turn.x(r, t), turn.x(r, b))) + kHoldMargin;
            edge[kEdgeRight] = std::fmin(edge[kEdgeRight], outer);
        }
    }
    if (const auto& f = fits[kEdgeTop]) {
        edge[kEdgeTop] = std::ceil(std::fmax(turn.y(f->p0.x, f->p0.y), turn.y(f->p1.x, f->p1.y)));
        if (hold_near_seed) {
            const double outer = std::ceil(std::fmax(turn.y(l, t), turn.y(r, t))) - kHoldMargin;
            edge[kEdgeTop] = std::fmax(edge[kEdgeTop], outer);
        }
    }
    if (const auto& f = fits[kEdgeBottom]) {
        edge[kEdgeBottom] =
            std::floor(std::fmin(turn.y(f->p0.x, f->p0.y), turn.y(f->p1.x, f->p1.y)));
        if (hold_near_seed) {
            const double outer = std::floor(std::fmin(turn.y(l, b), turn.y(r, b))) + kHoldMargin;
            edge[kEdgeBottom] = std::fmin(edge[kEdgeBottom], outer);
        }
    }

    FrameCandidate out = seed;
    out.angle = reangle.angle;
    out.left = saturate_cast<std::uint64_t>(edge[kEdgeLeft]);
    out.right = saturate_cast<std::uint64_t>(edge[kEdgeRight]);
    out.top = saturate_cast<std::uint64_t>(edge[kEdgeTop]);
    out.bottom = saturate_cast<std::uint64_t>(edge[kEdgeBottom]);

    // An edge without a step of its own, lying on a line of the prior, is
    // taken to be that line.
    if (prior) {
        const std::uint64_t low = round_to<std::uint64_t>(prior->low);
        const std::uint64_t high = round_to<std::uint64_t>(prior->high);
        if (!fits[kEdgeLeft] && vouched[kEdgeLeft]) out.left = low;
        if (!fits[kEdgeRight] && vouched[kEdgeRight]) out.right = high;
        if (!fits[kEdgeTop] && vouched[kEdgeTop]) out.top = low;
        if (!fits[kEdgeBottom] && vouched[kEdgeBottom]) out.bottom = high;
    }
    return out;
}

bool box_fits_raster(const FrameCandidate& box, std::uint64_t width, std::uint64_t height) {
    const double cx = rotation_centre(width);
    const double cy = rotation_centre(height);
    const double ca = std::cos(deg_to_rad(box.angle));
    const double sa = std::sin(deg_to_rad(box.angle));
    const double w = real(width);
    const double h = real(height);
    const double xs[2] = {real(box.left), real(box.right)};
    const double ys[2] = {real(box.top), real(box.bottom)};
    for (double x : xs) {
        for (double y : ys) {
            const double X = cx + (x - cx) * ca + (y - cy) * sa;
            const double Y = cy + (y - cy) * ca - (x - cx) * sa;
            if (!(X >= 0.0 && X < w && Y >= 0.0 && Y < h)) return false;
        }
    }
    return box.right > box.left && box.right - box.left > kThinnest && box.bottom > box.top &&
           box.bottom - box.top > kThinnest;
}

bool edges_agree(const EdgeFits& fits, const EdgeFlags& vouched, double delta) {
    for (std::size_t i = 0; i < fits.size(); ++i) {
        const bool agrees =
            fits[i] ? std::fabs(fits[i]->angle - delta) <= kAgreement : vouched[i];
        if (!agrees) return false;
    }
    return true;
}

}  // namespace kestrine
