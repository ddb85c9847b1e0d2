#include "detect/detection/aspect_rescore.hpp"

#include "detect/scoring/rectangle_score.hpp"

#include <algorithm>

namespace kestrine {

double aspect_rescore(double confidence, std::uint64_t left, std::uint64_t top, std::uint64_t right,
                      std::uint64_t bottom, double aspect, std::span<const double> ratios) {
    // Boxes have right >= left and bottom >= top; an inverted one counts as
    // empty rather than as a huge box.
    const std::uint64_t width = right > left ? right - left : 0;
    const std::uint64_t height = bottom > top ? bottom - top : 0;
    const double refit = aspect_score(width, height, ratios);
    return std::clamp(confidence + (refit - aspect) * kAspectConfidenceWeight, 0.0, 1.0);
}

}  // namespace kestrine
