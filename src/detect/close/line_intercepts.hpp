// Where a traced edge line lies when the frame's common slope is imposed on
// it: every point's depth less its position times the slope (the residual)
// is the inset that point asks for. A crop must clear nearly all of them, so
// the statistics take high quantiles rather than the mean.
#pragma once

#include "detect/close/edge_line.hpp"

#include <cstdint>

namespace kestrine {

struct InterceptQuantile {
    std::uint64_t inset = 0;  // saturating: a negative value gives 0
    double value = 0.0;       // the same ceiling as a real
};

// The ceiling of the 0.92 quantile of the residuals y - x * slope_factor
// (the factor being the common slope times the side's sign).
InterceptQuantile intercept_quantile(const EdgeLine& line, double slope_factor);

// The inset for a frame `extent` pixels long along the side: the 0.92
// quantile's ceiling plus one, unless the 0.98 quantile plus the drift that
// the line's own slope accumulates over a tenth of the extent asks for less.
std::uint64_t intercept_limit(const EdgeLine& line, std::uint64_t extent, double slope,
                              int side_sign);

}  // namespace kestrine
