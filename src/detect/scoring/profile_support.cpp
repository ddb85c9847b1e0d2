/*
 * Rates a box from the profiles alone, without reading the raster: left and right look up the
 * column profile, top and bottom the row profile. One function takes the strength exactly at each
 * edge, the other the share of strong entries around it. Both average over four edges, so an edge
 * outside its profile counts as 0 and lowers the result.
 */
#include "detect/scoring/profile_support.hpp"

#include <algorithm>
#include <vector>

namespace kestrine {

namespace {

double strength_at(const std::vector<double>& profile, std::uint64_t line, bool has_extent,
                   double scale) {
    if (line >= profile.size() || !has_extent) return 0.0;
    // With a scale of 0.04, a profile value of 0.03 gives 0.75 and one of 0.05 is capped at 1.
    return std::clamp(profile[line] / scale, 0.0, 1.0);
}

double share_around(const std::vector<double>& profile, std::uint64_t line, double threshold) {
    const std::uint64_t length = profile.size();
    if (line >= length) return 0.0;
    const std::uint64_t half = std::max<std::uint64_t>(2, length / 300);
    const std::uint64_t from = line > half ? line - half : 0;
    const std::uint64_t to = std::min(line + half + 1, length);
    // Never empty: the line itself lies inside.
    std::uint64_t strong = 0;
    for (std::uint64_t i = from; i < to; ++i) strong += profile[i] >= threshold ? 1 : 0;
    return static_cast<double>(strong) / static_cast<double>(to - from);
}

}  // namespace

double profile_edge_support(const GradientProfiles& p, std::uint64_t left, std::uint64_t top,
                            std::uint64_t right, std::uint64_t bottom) {
    const double scale = std::max(p.scale, 1e-6);
    const bool has_height = bottom > top;
    const bool has_width = right > left;
    return (strength_at(p.column_profile, left, has_height, scale) +
            strength_at(p.column_profile, right, has_height, scale) +
            strength_at(p.row_profile, top, has_width, scale) +
            strength_at(p.row_profile, bottom, has_width, scale)) *
           0.25;
}

double profile_edge_continuity(const GradientProfiles& p, std::uint64_t left, std::uint64_t top,
                               std::uint64_t right, std::uint64_t bottom) {
    // The floor takes over once the scale drops below about 0.033, so faint steps in a nearly flat
    // raster don't count as strong.
    const double threshold = std::max(0.45 * p.scale, 0.015);
    const double shares = share_around(p.column_profile, left, threshold) +
                          share_around(p.column_profile, right, threshold) +
                          share_around(p.row_profile, top, threshold) +
                          share_around(p.row_profile, bottom, threshold);
    return std::clamp(shares * 0.25, 0.0, 1.0);
}

}  // namespace kestrine
