// Building blocks shared by the detection tests: candidate frames from four
// edges, flat rasters, and rectangles painted into them. Scene painters that
// serve one group of tests stay beside those tests.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <vector>

namespace kestrine::test_support {

// A candidate with the given edges. Confidence and state are arguments, not
// hidden constants, because the tests differ in what they need there; the
// component scores stay zero for the caller to set.
inline FrameCandidate frame_box(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                                std::uint64_t bottom, double angle = 0.0,
                                double confidence = 0.0, std::uint8_t state = kStateAccepted) {
    FrameCandidate c;
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.angle = angle;
    c.confidence = confidence;
    c.state = state;
    return c;
}

inline LumaRaster flat_raster(std::uint64_t width, std::uint64_t height, double value) {
    return {SampleVector(width * height, value), width, height};
}

inline void put_pixel(LumaRaster& r, std::uint64_t x, std::uint64_t y, double value) {
    r.samples[x + r.width * y] = value;
}

// A raster whose pixel (x, y) is value(x, y), coordinates as signed values
// so that scenes may place edges left of or above the raster.
template <class Value>
LumaRaster drawn_raster(std::uint64_t width, std::uint64_t height, Value value) {
    LumaRaster r{SampleVector(width * height), width, height};
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            put_pixel(r, x, y, value(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)));
        }
    }
    return r;
}

// Paints the pixels [x0, x1) x [y0, y1) that lie in the raster with `value`;
// clipping lets a scene state a band that runs off the edge.
inline void paint_rect(LumaRaster& r, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                       std::uint64_t y1, double value) {
    for (std::uint64_t y = y0; y < y1 && y < r.height; ++y) {
        for (std::uint64_t x = x0; x < x1 && x < r.width; ++x) put_pixel(r, x, y, value);
    }
}

}  // namespace kestrine::test_support
