// The reported crop and the records of the mask cleanup and aspect repair,
// as the refinement returns them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// Fractions of the working raster's width (left, right) or height (top,
// bottom), stored unrounded; the rectangle lies in the raster turned by
// angleDegrees about its centre.
struct NormalizedCrop {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double angleDegrees = 0.0;
};

struct EdgePixels {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
};

struct EdgeFractions {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

struct AxisPixels {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
};

struct MaskCleanup {
    std::string maskSafety;
    std::vector<std::string> edges;  // "left", "top", "right", "bottom", in that order
    EdgePixels extraPixels;
    EdgeFractions extraNormalized;  // rounded to 6 decimals
    AxisPixels maxExtraPixels;
};

struct AspectRepair {
    bool enabled = false;
    std::string format;
    std::optional<double> expectedRatio;  // written as null when absent
    double beforeRatio = 0.0;
    double afterRatio = 0.0;
    std::vector<std::string> repairedEdges;
    std::string strategy;
    std::string reason;
};

struct RefinedFrame {
    MaskCleanup mask_cleanup;
    NormalizedCrop crop;
    AspectRepair aspect_repair;
};

}  // namespace kestrine
