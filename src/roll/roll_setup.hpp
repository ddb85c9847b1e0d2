// A roll setup: one crop position that stands for a group of crops, each
// field the median of the group's values of that field. Also the edge
// readers and the distance between crops and setups that the roll check
// compares with its thresholds.
#pragma once

#include "refined_frame.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace kestrine {

struct RollSetup {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double angle = 0.0;
};

// Per-field medians; an empty list gives the all-zero setup.
RollSetup median_crop(const std::vector<NormalizedCrop>& crops);

using CropEdgeSelector = double (*)(const NormalizedCrop&);

// Readers of the left, top, right and bottom edge, in that order.
inline constexpr std::array<CropEdgeSelector, 4> crop_edge_selectors = {
    [](const NormalizedCrop& c) { return c.left; },
    [](const NormalizedCrop& c) { return c.top; },
    [](const NormalizedCrop& c) { return c.right; },
    [](const NormalizedCrop& c) { return c.bottom; },
};

// Width and height of a crop or a setup, as fractions.
template <class Box>
double box_width(const Box& b) {
    return b.right - b.left;
}
template <class Box>
double box_height(const Box& b) {
    return b.bottom - b.top;
}

// The largest edge difference of two crops or setups; the angle is not
// compared. fmax passes over a difference that is not a number, so one
// broken edge cannot hide how far the other edges stray.
template <class A, class B>
double edge_distance(const A& a, const B& b) {
    return std::fmax(std::fmax(std::fmax(std::fabs(a.left - b.left), std::fabs(a.top - b.top)),
                               std::fabs(a.right - b.right)),
                     std::fabs(a.bottom - b.bottom));
}

}  // namespace kestrine
