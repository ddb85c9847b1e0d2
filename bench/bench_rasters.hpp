// Reproducible noise for the benchmarks: the same values on every run and
// machine, so figures from different builds compare.
#pragma once

#include "luma_raster.hpp"

#include <cstdint>
#include <vector>

namespace bench {

inline kestrine::SampleVector noise(std::uint64_t n, std::uint64_t seed = 0x9e3779b97f4a7c15u) {
    kestrine::SampleVector v(n);
    std::uint64_t state = seed;
    for (double& x : v) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        x = static_cast<double>(state >> 11) * 0x1.0p-53;
    }
    return v;
}

inline kestrine::LumaRaster noise_raster(std::uint64_t w, std::uint64_t h) {
    return kestrine::LumaRaster{noise(w * h), w, h};
}

}  // namespace bench
