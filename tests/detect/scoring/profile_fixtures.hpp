// Rasters and comparisons for the profile and feature tests.
#pragma once

#include "detect/scoring/gradient_profiles.hpp"
#include "luma_raster.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace kestrine::testing {

// Pseudo-random samples in [0, 1) whose sums round differently in every
// order, so a reordered sum shows in the last bits.
inline LumaRaster noise_raster(std::uint64_t w, std::uint64_t h, std::uint64_t seed = 1) {
    LumaRaster r{SampleVector(w * h), w, h};
    std::uint64_t state = 0x9e3779b97f4a7c15u ^ seed;
    for (double& v : r.samples) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(state >> 11) * 0x1.0p-53;
    }
    return r;
}

inline std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

// Equal to the last bit (signed zeros and not-a-numbers included).
inline void expect_same_profiles(const GradientProfiles& a, const GradientProfiles& b) {
    EXPECT_EQ(bits_of(a.row_profile), bits_of(b.row_profile));
    EXPECT_EQ(bits_of(a.column_profile), bits_of(b.column_profile));
    EXPECT_EQ(a.column_lines, b.column_lines);
    EXPECT_EQ(a.row_lines, b.row_lines);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.scale), std::bit_cast<std::uint64_t>(b.scale));
}

}  // namespace kestrine::testing
