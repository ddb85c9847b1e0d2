// Centred moments of a point set, the common first half of every straight
// line the detectors fit by least squares: the means, then the sums of
// dx * dx and dx * dy about them, each accumulated in point order. Callers
// form their own slope from these, since their formulas differ.
#pragma once

#include <cstddef>

namespace kestrine {

struct LineMoments {
    double n = 0.0;
    double mean_x = 0.0;
    double mean_y = 0.0;
    double sxx = 0.0;  // sum of (x - mean_x)^2
    double sxy = 0.0;  // sum of (x - mean_x) * (y - mean_y)
};

template <class Range, class XOf, class YOf>
LineMoments line_moments(const Range& points, XOf x_of, YOf y_of) {
    LineMoments m;
    std::size_t count = 0;
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (const auto& p : points) {
        sum_x += x_of(p);
        sum_y += y_of(p);
        ++count;
    }
    m.n = static_cast<double>(count);
    m.mean_x = sum_x / m.n;
    m.mean_y = sum_y / m.n;
    for (const auto& p : points) {
        const double dx = x_of(p) - m.mean_x;
        m.sxx += dx * dx;
        m.sxy += dx * (y_of(p) - m.mean_y);
    }
    return m;
}

}  // namespace kestrine
