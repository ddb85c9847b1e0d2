// Does the brightness step across each edge of a box, and which way? A frame
// edge is a step along its whole length; a line through the middle of a
// picture mostly is not. For each edge the support is the mean, over up to
// 113 positions along it, of the step between the two pixels just outside
// and the two just inside (both at depth k = up to 4 pixels), scaled so that
// a step of 0.04 counts fully and clamped to [-1, 1]. Either direction of
// the step marks an edge: a brighter outside counts fully, a brighter inside
// at three quarters.
//
// The pieces of the measurement are exposed so that a cached variant (per
// line step profiles) computes bit for bit the same supports.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrine {

// Per edge, in the order left, right, top, bottom (not the box's order: the
// two sides across the film pair up as 0/1 and 2/3), each in [0, 1].
using EdgeSupports = std::array<double, 4>;

// How deep the step may look across an edge at `position` of a side of
// `dimension` pixels: the distance to the nearer raster border,
// min(position, dimension - position - 1), the second term saturating at 0.
// Below 2 the edge has no support; above 4 the depth is capped at 4.
inline std::uint64_t edge_room(std::uint64_t position, std::uint64_t dimension) {
    const std::uint64_t after = dimension > position ? dimension - position - 1 : 0;
    return std::min(position, after);
}

inline constexpr std::uint64_t kMinEdgeRoom = 2;
inline constexpr std::uint64_t kMaxEdgeDepth = 4;

// The positions sampled along an edge spanning [start, end): the ends are
// skipped by a margin of max(2, 6 % of the span) (corners belong to two
// edges), and at most about 64 positions are taken, `step` apart:
// first + j * step for j < count.
struct EdgeSpan {
    std::int64_t first = 0;
    std::int64_t step = 1;
    std::int64_t count = 0;
};

EdgeSpan edge_span(std::int64_t start, std::int64_t end);

// The clamped step at one position: the mean of the two outer samples (at
// depths k and k - 1 outside) minus the mean of the two inner ones (at
// depths k - 1 and k inside), over 0.04, clamped to [-1, 1]. Positive when
// the outside is brighter.
inline double edge_step(double out_far, double out_near, double in_near, double in_far) {
    const double v = ((out_far + out_near) / 2.0 - (in_near + in_far) / 2.0) / 0.04;
#if defined(__SSE2__)
    // std::clamp(v, -1.0, 1.0) down to a not-a-number v and the sign of a
    // zero, as the two selects of the instruction set (each answers its
    // second operand unless the first is strictly beyond it): a strong edge
    // saturates the step often enough to upset a predicted branch.
    const __m128d below_one = _mm_min_sd(_mm_set_sd(1.0), _mm_set_sd(v));
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(-1.0), below_one));
#else
    return std::clamp(v, -1.0, 1.0);
#endif
}

// The support of an edge whose `count` clamped steps, signed toward the
// outside, sum to `sum`.
inline double support_from_sum(double sum, std::uint64_t count) {
    const double n = static_cast<double>(std::max<std::uint64_t>(count, 1));
    return sum >= 0.0 ? sum / n : 0.75 * std::fabs(sum) / n;
}

// The four supports of the box read through a nearest view of `raster` at
// `angle` degrees (directly at 0). Never reads outside the raster: the view
// clamps what the depth limit does not keep inside.
EdgeSupports edge_step_support(const LumaRaster& raster, std::uint64_t left, std::uint64_t top,
                               std::uint64_t right, std::uint64_t bottom, double angle);

// True when every edge of the candidate's box, at its angle, has a support
// above 0.75 (strictly: a step only as strong as a brighter inside allows is
// not enough).
bool all_edges_supported(const FrameCandidate& candidate, const LumaRaster& raster);

}  // namespace kestrine
