/*
 * Grades a box by arithmetic on its four edges and four profile reads. score_rectangle unpacks the
 * edges, takes each grade in [0, 1] and blends four of them into the confidence; the public
 * aspect, centre and symmetry functions are the same ones it uses, so separate callers get
 * identical values. Nothing is kept between calls.
 */
#include "detect/scoring/rectangle_score.hpp"

#include "detect/ranking/aspect_fit_cache.hpp"
#include "detect/ranking/ranked_list.hpp"
#include "fault.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kestrine {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The ranking and the cache grade a pair of whole pixel sizes the same way;
// only the zero height needs standing in for.
double aspect_of(std::uint64_t width, std::uint64_t height, std::span<const double> ratios) {
    return aspect_fit(ratios, width, height == 0 ? 1 : height);
}

// Distance of the midpoint of a and b from the middle of dim, relative to
// half of dim.
double centre_offset(std::uint64_t a, std::uint64_t b, std::uint64_t dim) {
    // The floor of 1 on the divisor keeps a raster 0 or 1 pixels wide from dividing by less than
    // one.
    const double half = static_cast<double>(dim) / 2.0;
    return std::fabs(static_cast<double>(a + b) / 2.0 - half) / std::max(half, 1.0);
}

// How much the margin before `low` and the margin after `high` differ,
// relative to 0.28 of dim. Margins are reals: a box may reach past the
// raster.
double margin_imbalance(std::uint64_t low, std::uint64_t high, std::uint64_t dim) {
    // Converting before subtracting lets a margin go negative where unsigned arithmetic would
    // wrap: with dim 100 and high 104 the far margin is -4.
    const double d = static_cast<double>(dim);
    return std::fabs(static_cast<double>(low) - (d - static_cast<double>(high))) /
           std::max(0.28 * d, 1.0);
}

double profile_at(const std::vector<double>& profile, std::uint64_t index) {
    if (index >= profile.size()) [[unlikely]] {
        fault("index out of bounds: the len is " + std::to_string(profile.size()) +
              " but the index is " + std::to_string(index));
    }
    return profile[index];
}

}  // namespace

double aspect_score(std::uint64_t width, std::uint64_t height, std::span<const double> ratios) {
    return aspect_of(width, height, ratios);
}

double center_score(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                    std::uint64_t bottom, std::uint64_t width, std::uint64_t height) {
    const double dx = centre_offset(left, right, width);
    const double dy = centre_offset(top, bottom, height);
    // A box from 10 to 50 on a width of 100 has its midpoint at 30, so dx = 20 / 50 = 0.4; centred
    // vertically, it scores 1 - 0.4 / 0.85, about 0.53.
    return clamp01(1.0 - std::sqrt(dx * dx + dy * dy) / 0.85);
}

double symmetry_score(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                      std::uint64_t bottom, std::uint64_t width, std::uint64_t height) {
    const double sx = margin_imbalance(left, right, width);
    const double sy = margin_imbalance(top, bottom, height);
    // Margins of 10 and 30 on a width of 100 give sx = 20 / 28, about 0.71, and with equal
    // vertical margins a score of about 0.29.
    return clamp01(1.0 - std::sqrt(sx * sx + sy * sy));
}

FrameCandidate score_rectangle(std::uint64_t width, std::uint64_t height,
                               const GradientProfiles& profiles, std::uint64_t packed,
                               const FormatSpec& spec, double angle) {
    const RankedRect r = unpack_rect(packed);
    const std::uint64_t left = r.left;
    const std::uint64_t top = r.top;
    const std::uint64_t right = r.right;
    const std::uint64_t bottom = r.bottom;
    // Unsigned differences: the packed edges must be ordered, left <= right and top <= bottom.
    const std::uint64_t w = right - left;
    const std::uint64_t h = bottom - top;

    FrameCandidate c;
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.angle = angle;
    c.aspect = aspect_of(w, h, spec.ratios);

    const double fraction = static_cast<double>(w * h) / static_cast<double>(width * height);
    // Coverage outside 15 to 99.5 percent earns nothing, however close to the format's norm.
    // Inside it the score rises linearly and stays at 1 from area_norm upwards.
    c.area = fraction >= 0.15 && fraction <= 0.995 ? clamp01(fraction / spec.area_norm) : 0.0;

    const double strength = profile_at(profiles.column_profile, left) +
                            profile_at(profiles.column_profile, right) +
                            profile_at(profiles.row_profile, top) +
                            profile_at(profiles.row_profile, bottom);
    // Only the sum is clamped, so a strong line can make up for a weak one: at scale 2, strengths
    // 4, 2, 1 and 1 add up to 8 and score 1.
    c.edge = clamp01(strength / (4.0 * profiles.scale));

    c.center = center_score(left, top, right, bottom, width, height);
    c.symmetry = symmetry_score(left, top, right, bottom, width, height);
    // The weights add up to 1, which keeps the confidence in [0, 1]; symmetry is recorded but
    // carries no weight here.
    c.confidence = 0.1 * c.center + 0.5 * c.aspect + 0.3 * c.edge + 0.1 * c.area;
    c.state = kStateAccepted;
    return c;
}

}  // namespace kestrine
