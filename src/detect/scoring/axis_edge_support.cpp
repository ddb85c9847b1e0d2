#include "detect/scoring/axis_edge_support.hpp"

#include "detect/io/raster_checks.hpp"
#include "detect/scoring/edge_support.hpp"
#include "fault.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace kestrine {

double axis_edge_support(const LumaRaster& raster, const AxisEdge& e) {
    check_raster_shape(raster);
    const std::uint64_t room = edge_room(e.position, across_size(raster, e));
    if (room < kMinEdgeRoom) return 0.0;
    const auto k = static_cast<std::ptrdiff_t>(std::min(room, kMaxEdgeDepth));

    const EdgeSpan s =
        edge_span(static_cast<std::int64_t>(e.start), static_cast<std::int64_t>(e.end));
    if (s.count == 0) return support_from_sum(0.0, 0);
    // The positions run from first to last in whole steps, so the two ends
    // decide whether every read below lies inside the raster; the depth
    // across is kept inside by the room.
    const std::int64_t last = s.first + (s.count - 1) * s.step;
    const std::uint64_t along = along_size(raster, e);
    if (s.first < 0 || static_cast<std::uint64_t>(last) >= along) [[unlikely]] {
        fault("edge span " + std::to_string(e.start) + ".." + std::to_string(e.end) +
              " reaches past the " + std::to_string(along) + " pixels along its line");
    }

    const auto width = static_cast<std::ptrdiff_t>(raster.width);
    const std::ptrdiff_t across_stride = e.vertical ? 1 : width;
    const std::ptrdiff_t along_stride = e.vertical ? width : 1;
    // s(o), the sample o pixels across the line toward the inside (o x sign
    // in raster coordinates), lies o x `inward` samples from the line's own.
    const std::ptrdiff_t inward = static_cast<std::ptrdiff_t>(e.sign) * across_stride;
    const std::ptrdiff_t out_far = -k * inward;
    const std::ptrdiff_t out_near = (1 - k) * inward;
    const std::ptrdiff_t in_near = (k - 1) * inward;
    const std::ptrdiff_t in_far = k * inward;

    const double* at = raster.samples.data() +
                       static_cast<std::ptrdiff_t>(e.position) * across_stride +
                       static_cast<std::ptrdiff_t>(s.first) * along_stride;
    const std::ptrdiff_t advance = static_cast<std::ptrdiff_t>(s.step) * along_stride;
    double sum = 0.0;
    for (std::int64_t j = 0; j < s.count; ++j, at += advance) {
        sum += edge_step(at[out_far], at[out_near], at[in_near], at[in_far]);
    }
    return support_from_sum(sum, static_cast<std::uint64_t>(s.count));
}

}  // namespace kestrine
