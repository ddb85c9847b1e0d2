// Profile sets built sample by sample, for the tracers and side tests.
#pragma once

#include "detect/close/side_profiles.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrine::testing {

// 72 positions 10 pixels apart, centred on a 720-pixel side: 10 k - 354.5.
inline std::vector<double> spread_positions() {
    std::vector<double> positions;
    for (int k = 0; k < 72; ++k) positions.push_back(10.0 * k - 354.5);
    return positions;
}

// A profile at `outside` up to (not including) index `edge`, at `inside` from
// there on.
inline std::vector<double> step_profile(std::size_t length, std::int64_t edge, double outside,
                                        double inside) {
    std::vector<double> p(length, outside);
    for (std::size_t i = 0; i < length; ++i) {
        if (std::int64_t(i) >= edge) p[i] = inside;
    }
    return p;
}

inline SideProfiles profile_set(std::vector<std::vector<double>> profiles, std::uint64_t start,
                                std::uint64_t depth, std::uint64_t across = 600) {
    SideProfiles set;
    set.profiles = std::move(profiles);
    set.across = across;
    set.start = start;
    set.depth = depth;
    set.positions = spread_positions();
    return set;
}

}  // namespace kestrine::testing
