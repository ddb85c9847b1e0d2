// The working raster of one photo: row-major brightness samples in [0, 1];
// the sample of column x and row y is samples[x + width * y]. Neither side
// exceeds 1200; both are at least 1.
#pragma once

#include "sample_memory.hpp"

#include <cstdint>

namespace kestrine {

struct LumaRaster {
    SampleVector samples;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

}  // namespace kestrine
