/*
 * Compares the brightness outside and inside a box edge, position by position along the side, and
 * condenses it in two ways. step_balance_sum adds up clamped steps, which mean_side_balance
 * averages; side_levels takes medians instead, and has_flat_side_step holds them against
 * thresholds. Both ways walk the range from inner_span, so the corners stay out of either result.
 */
#include "detect/close/side_balance.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "roll/median.hpp"
#include "numeric.hpp"

namespace kestrine {

namespace {

struct Span {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // exclusive

    std::uint64_t length() const { return end > first ? end - first : 0; }
};

// Four pixels in from both ends, so that the corners of the box, where the
// neighbouring side's edge runs, do not count.
Span inner_span(const SideSample& sides, unsigned side) {
    const bool vertical = side == kBoxLeft || side == kBoxRight;
    const std::uint64_t from = vertical ? sides.top : sides.left;
    const std::uint64_t to = vertical ? sides.bottom : sides.right;
    // Saturating arithmetic keeps the bounds from wrapping; on a side of 8 pixels or fewer, end
    // lands at or before first and length() is 0.
    return {add_sat(from, 4), sub_sat(to, 4)};
}

}  // namespace

double side_mean3(const SideSample& sides, unsigned side, std::uint64_t p, std::int64_t first) {
    return (sides(side, p, first) + sides(side, p, first + 1) + sides(side, p, first + 2)) / 3.0;
}

double step_balance_sum(std::uint64_t p0, std::uint64_t p1, const SideSample& sides,
                        unsigned side) {
    double sum = 0.0;
    for (std::uint64_t p = p0; p < p1; ++p) {
        const double outside = side_mean3(sides, side, p, -3);
        const double inside = side_mean3(sides, side, p, 0);
        // The clamp is reached at a difference of 1/150, so one strong step cannot outweigh many
        // faint ones: a difference of 0.002 adds 0.3, while 0.5 adds just 1.
        sum += std::clamp(150.0 * (outside - inside), -1.0, 1.0);
    }
    return sum;
}

double mean_side_balance(const SideSample& sides, unsigned side) {
    const Span span = inner_span(sides, side);
    return step_balance_sum(span.first, span.end, sides, side) / static_cast<double>(span.length());
}

SideLevels side_levels(const SideSample& sides, unsigned side) {
    const Span span = inner_span(sides, side);
    std::vector<double> means;
    std::vector<double> outside;
    means.reserve(span.length());
    outside.reserve(span.length());
    for (std::uint64_t p = span.first; p < span.end; ++p) {
        means.push_back(side_mean3(sides, side, p, 7));
        outside.push_back(sides(side, p, -3));
    }
    SideLevels levels;
    // The means are not moved from here, because the next step turns the same values into
    // distances from this level.
    levels.inside_level = median(means);
    for (double& m : means) m = std::fabs(m - levels.inside_level);
    levels.inside_spread = median(std::move(means));
    levels.outside_level = median(std::move(outside));
    return levels;
}

bool has_flat_side_step(const SideSample& sides, std::span<const unsigned> side_list) {
    for (const unsigned side : side_list) {
        const SideLevels l = side_levels(sides, side);
        // An inside level of 0.60 with spread 0.01 passes against an outside of 0.50 but not 0.55,
        // since the limit is 0.53.
        if (l.inside_level >= 0.4 && l.inside_spread < 0.015 && l.outside_level > 0.2 &&
            l.outside_level < l.inside_level - 0.07) {
            return true;
        }
    }
    return false;
}

}  // namespace kestrine
