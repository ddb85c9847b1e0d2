// The identity of a candidate box for the boundary fit: its four pixel
// edges and the exact bit pattern of its angle. Boxes that agree in all five
// are fitted once and share the verdict; angles are told apart bit by bit
// (0.0 and -0.0 are different boxes), since the fit starts from the angle as
// given.
#pragma once

#include "frame_candidate.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrine {

struct BoxKey {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    std::uint64_t angle_bits = 0;

    bool operator==(const BoxKey&) const = default;
};

inline BoxKey box_key(const FrameCandidate& c) {
    return {c.left, c.top, c.right, c.bottom, std::bit_cast<std::uint64_t>(c.angle)};
}

struct BoxKeyHash {
    std::size_t operator()(const BoxKey& k) const {
        // Boost-style mixing of the five words; the map needs no more.
        std::size_t h = 0;
        for (std::uint64_t v : {k.left, k.top, k.right, k.bottom, k.angle_bits}) {
            h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        }
        return h;
    }
};

}  // namespace kestrine
