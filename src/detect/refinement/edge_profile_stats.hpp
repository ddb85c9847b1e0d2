// The profile stage of the automatic mask cleanup: 64 brightness profiles
// across one edge of the chosen box, each classified by what lies just
// outside the edge (a bright rim, a bright border past a dark gap, a flat
// bright plateau, or dark film with a rise into the picture), summed into
// the statistics from which the edge's inset is decided.
#pragma once

#include "detect/io/rotated_view.hpp"
#include "detect/refinement/cleanup_box.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace kestrine {

inline constexpr std::uint64_t kEdgeProfiles = 64;

struct EdgeProfileStats {
    // Bright-rim and dark-border profiles per group of 16 consecutive
    // profiles (profile k counts in group k / 16).
    std::array<std::uint64_t, 4> rim_bins{};
    std::array<std::uint64_t, 4> dark_bins{};
    // Profiles with a flat bright plateau outside the edge, and the sums of
    // their clamped outer and edge steps.
    std::uint64_t plateau_count = 0;
    double outer_step_sum = 0.0;
    double edge_step_sum = 0.0;
    // step_counts[j]: profiles with a clear rise from offset j - 1 to j,
    // j = 1 to 6 (entry 0 is unused).
    std::array<std::uint64_t, 7> step_counts{};
    // Of the dark-outside profiles: where the rise was crossed (eligible
    // profiles only), the peaks in profile order, and where the brightness
    // fell off again after the peak.
    std::vector<std::uint64_t> crossings = {};
    std::vector<double> peaks = {};
    std::vector<std::uint64_t> drops = {};
    std::uint64_t bright_peaks = 0;
    std::uint64_t very_bright_peaks = 0;
    std::uint64_t sharp_drops = 0;
};

// Offset 0 of a profile is the first line inside the box, positive offsets
// go inward. Profile k lies at span start + ((k + 2) x span length) / 67.
EdgeProfileStats classify_edge_profiles(const RotatedView& view, const CleanupBox& box,
                                        const EdgeRecord& edge);

}  // namespace kestrine
