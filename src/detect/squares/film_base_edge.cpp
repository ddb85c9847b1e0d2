#include "detect/squares/film_base_edge.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/squares/border_sampling.hpp"
#include "roll/median.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace kestrine {

namespace {

// a / b rounded toward negative infinity (b > 0), so that a span given right
// to left still steps through its columns evenly instead of wrapping.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

BorderLine sample_edge_line(double level_left, double level_right, double tan_angle,
                            const LumaRaster& raster, BorderSide side, std::uint64_t left,
                            std::uint64_t right) {
    const EdgeDistanceReader v(raster, side);
    const double ref = (level_left + level_right) / 2.0;
    const std::uint64_t depth = v.height() / 32;
    const double half_width = static_cast<double>(v.width()) / 2.0;
    // The frame angle seen from the side's edge: a top line rises where a
    // bottom line falls.
    const double s = side == BorderSide::kTop ? -tan_angle : tan_angle;

    const auto x0 = static_cast<std::int64_t>(left);
    const std::int64_t span = static_cast<std::int64_t>(right) - x0;
    std::array<bool, 4> quarter_seen{};
    std::vector<double> values;
    for (std::int64_t k = 3; k <= 66; ++k) {
        const std::int64_t x = x0 + floor_div(k * span, 69);
        // Only where the film base itself reaches the edge does a darker row
        // further in mark where base meets holder.
        const double edge = v(x, 0);
        if (!(std::fabs(edge - ref) <= 0.034)) continue;
        quarter_seen[static_cast<std::size_t>((k - 3) / 16)] = true;
        const double t = edge - 0.014;
        for (std::uint64_t r = 1; r <= depth; ++r) {
            if (v(x, r) < t && v(x, r + 1) < t) {
                values.push_back(static_cast<double>(r) -
                                 (static_cast<double>(x) - half_width) * s);
                break;
            }
        }
    }

    // The base must reach the edge across the whole span, not in one corner.
    for (const bool seen : quarter_seen) {
        if (!seen) return {};
    }
    if (values.size() <= 17) return {};
    const double m = median(values);
    std::vector<double> agreeing;
    for (const double value : values) {
        if (std::fabs(value - m) <= 2.5) agreeing.push_back(value);
    }
    if (agreeing.size() < 18) return {};
    return {true, quantile(agreeing, 0.9), s, static_cast<double>(agreeing.size()) / 64.0};
}

}  // namespace kestrine
