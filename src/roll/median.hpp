// The median of a list of reals, shared by the roll check and the detectors.
// The values are ordered by the IEEE total order, so not-a-number values and
// signed zeros have fixed places and the result never depends on how the
// selection happens to break ties.
#pragma once

#include <vector>

namespace kestrine {

// 0.0 for an empty list; the middle value for an odd count; (a + b) * 0.5 of
// the two middle values for an even count.
double median(std::vector<double> values);

}  // namespace kestrine
