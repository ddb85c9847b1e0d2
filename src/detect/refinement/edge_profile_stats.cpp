/*
 * Reads 64 brightness profiles across one box edge and adds each to counters and lists. The
 * brightness at the box's outside offset steers the work: below 0.36 a profile goes through the
 * dark-film measurements, and from 0.42 it may count as a plateau, so no profile does both. The
 * rim test ignores that value. Which tests run at all depends on the box shape and the edge.
 */
#include "detect/refinement/edge_profile_stats.hpp"

#include "detect/io/view_samplers.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

// Dark film outside the edge; brighter than this the profile only counts
// as a rim, a border or a plateau.
constexpr double kDarkOutside = 0.36;

// The profile of one position along the edge, read by signed offset.
struct Profile {
    ScanSample scan;

    // A negative offset reaches the sampler as a wrapped 32-bit value, -1 as 4294967295.
    double operator()(std::int64_t o) const { return scan(static_cast<std::uint32_t>(o)); }
};

// The brightness at limit - 1 is the reference: the lines from -1 up to it must stay within 0.05,
// and both lines past the limit must be at least 0.075 darker. The line at the limit itself is not
// tested, so the fall may be gradual there.
bool has_bright_rim(const Profile& s, std::int64_t limit) {
    const double a = s(limit - 1);
    if (!(a >= 0.55)) return false;
    if (!(a - std::fmax(s(limit + 1), s(limit + 2)) >= 0.075)) return false;
    for (std::int64_t o = -1; o <= limit - 2; ++o) {
        if (!(std::abs(s(o) - a) <= 0.05)) return false;
    }
    return true;
}

bool has_dark_border(const Profile& s) {
    const double b = std::fmax(s(-3), s(-2));
    return b >= 0.6 && b - std::fmax(s(0), s(1)) > 0.025;
}

// Steps are positive when brightness falls towards the box. The clamp keeps one strong profile
// from dominating the sums: a fall of 0.03 adds 0.5, and 0.06 or more adds 1.
void add_plateau(const Profile& s, double s0, EdgeProfileStats& stats) {
    if (!(std::abs(s0 - s(-3)) < 0.03)) return;
    stats.plateau_count += 1;
    stats.outer_step_sum += std::clamp((s(-2) - s(-1)) / 0.06, -1.0, 1.0);
    stats.edge_step_sum += std::clamp((s(-1) - s(0)) / 0.06, -1.0, 1.0);
}

void add_dark_outside(const Profile& s, double s0, const CleanupBox& box,
                      EdgeProfileStats& stats) {
    const auto q = static_cast<std::int64_t>(box.peak_depth);
    double peak = s(0);
    std::int64_t a = 0;
    for (std::int64_t o = 1; o <= q; ++o) {
        const double v = s(o);
        // The strict comparison keeps the offset nearest the edge when several lines share the
        // peak.
        if (v > peak) {
            peak = v;
            a = o;
        }
    }
    const double rise = peak - s0;

    bool eligible = false;
    double factor = 0.8;
    if (box.near_square) {
        eligible = s0 < 0.2 && rise >= 0.08;
        factor = 0.91;
        const double thr = 0.06 * peak;
        // The offset indexes step_counts, so a nearly square box needs a peak depth of at most 6.
        for (std::int64_t j = 1; j <= a; ++j) {
            if (s(j) - s(j - 1) > thr) stats.step_counts[static_cast<std::size_t>(j)] += 1;
        }
    } else {
        eligible = s0 < 0.2 && rise >= 0.16;
    }

    if (eligible) {
        // With 0.10 outside and a peak of 0.60, the level is 0.555 for a nearly square box and
        // 0.50 otherwise.
        const double level = s0 + rise * factor;
        std::int64_t crossing = a;
        for (std::int64_t o = 0; o < a; ++o) {
            if (s(o) >= level) {
                crossing = o;
                break;
            }
        }
        stats.crossings.push_back(static_cast<std::uint64_t>(crossing));
    }
    // Added even when no crossing was, so the lists can differ in length and do not pair up by
    // index.
    stats.peaks.push_back(peak);

    if (!(peak >= 0.56)) return;
    stats.bright_peaks += 1;
    if (peak >= 0.91) stats.very_bright_peaks += 1;

    const double thr2 = peak - 0.045;
    const auto dmax = static_cast<std::int64_t>(box.drop_depth);
    // Starting at 2 or later keeps the sharpness test's j - 2 inside the box. Two dark lines in a
    // row are required, so a single dark line is passed over.
    for (std::int64_t j = std::max<std::int64_t>(2, a + 1); j <= dmax; ++j) {
        if (!(s(j) < thr2 && s(j + 1) < thr2)) continue;
        stats.drops.push_back(static_cast<std::uint64_t>(j));
        if (box.near_square) {
            const double d2 = s(j - 2);
            const double d1 = s(j - 1);
            const double d0 = s(j);
            const double after = s(j + 1);
            const double largest = std::fmax(std::fmax(d2 - d1, d1 - d0), d0 - after);
            if (d2 - after >= 0.08 || largest >= 0.04) stats.sharp_drops += 1;
        }
        break;
    }
}

}  // namespace

EdgeProfileStats classify_edge_profiles(const RotatedView& view, const CleanupBox& box,
                                        const EdgeRecord& edge) {
    EdgeProfileStats stats;
    stats.crossings.reserve(kEdgeProfiles);
    stats.peaks.reserve(kEdgeProfiles);
    stats.drops.reserve(kEdgeProfiles);

    const bool rim_edge = box.near_square && ((edge.index == kEdgeTop && box.near_top) ||
                                              (edge.index == kEdgeBottom && box.near_bottom));
    const bool border_edge = !box.near_square && edge.horizontal;
    const bool plateau_edge = box.near_square && !edge.horizontal;
    const auto limit = static_cast<std::int64_t>(box.small_limit);

    for (std::uint64_t k = 0; k < kEdgeProfiles; ++k) {
        // For a span of 670 the positions run from 20 to 650, clear of both ends.
        const std::uint64_t t = edge.span_start + ((k + 2) * edge.span_length) / 67;
        const Profile s{scan_sample(view, edge.position, edge.direction, edge.horizontal, t)};
        const double s0 = s(box.outside_offset);

        if (rim_edge && has_bright_rim(s, limit)) stats.rim_bins[k / 16] += 1;
        if (border_edge && s0 < kDarkOutside && has_dark_border(s)) stats.dark_bins[k / 16] += 1;
        if (plateau_edge && s0 >= 0.42) add_plateau(s, s0, stats);
        if (s0 < kDarkOutside) add_dark_outside(s, s0, box, stats);
    }
    return stats;
}

}  // namespace kestrine
