#include "detect/scoring/edge_line_cache.hpp"

#include "detect/io/raster_checks.hpp"
#include "detect/scoring/edge_support.hpp"
#include "fault.hpp"

#include <algorithm>
#include <string>

namespace kestrine {

namespace {

[[noreturn]] void line_fault(bool vertical, std::uint64_t position, const LumaRaster& raster) {
    fault(std::string(vertical ? "column" : "row") + " line " + std::to_string(position) +
          " has no step profile in a raster of " + std::to_string(raster.width) + "x" +
          std::to_string(raster.height));
}

// The profile value at position q, computed first when unknown; the caller
// keeps q inside the profile.
double line_step(LineCache& line, std::uint64_t q) {
    double& v = line.profile[q];
    if (v == kUnknownStep) [[unlikely]] {
        const double* at = line.origin + static_cast<std::ptrdiff_t>(q) * line.along_stride;
        v = edge_step(at[line.taps[0]], at[line.taps[1]], at[line.taps[2]], at[line.taps[3]]);
    }
    return v;
}

}  // namespace

LineCache make_line_cache(const LumaRaster& raster, bool vertical, std::uint64_t position) {
    check_raster_shape(raster);
    const std::uint64_t across = vertical ? raster.width : raster.height;
    const std::uint64_t along = vertical ? raster.height : raster.width;
    const std::uint64_t room = edge_room(position, across);
    if (room < kMinEdgeRoom) [[unlikely]] line_fault(vertical, position, raster);
    const auto k = static_cast<std::ptrdiff_t>(std::min(room, kMaxEdgeDepth));

    const auto width = static_cast<std::ptrdiff_t>(raster.width);
    const std::ptrdiff_t across_stride = vertical ? 1 : width;
    LineCache line;
    line.profile.assign(along, kUnknownStep);
    line.origin = raster.samples.data() + static_cast<std::ptrdiff_t>(position) * across_stride;
    line.along_stride = vertical ? width : 1;
    // The two lines at depths k and k - 1 before the line (lower
    // coordinates) against the two at depths k - 1 and k after it; the room
    // keeps all four inside the raster.
    line.taps = {-k * across_stride, (1 - k) * across_stride, (k - 1) * across_stride,
                 k * across_stride};
    return line;
}

SpanSum line_span_sum(LineCache& line, std::uint64_t start, std::uint64_t end) {
    if (start > 0xFFFF || end > 0xFFFF) [[unlikely]] {
        fault("span " + std::to_string(start) + ".." + std::to_string(end) +
              " does not fit a span key");
    }
    const std::uint32_t key =
        span_key(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    SpanSlot& slot = line.spans[span_slot(key)];
    if (slot.key == key) return {slot.count, slot.sum};

    const EdgeSpan s = edge_span(static_cast<std::int64_t>(start), static_cast<std::int64_t>(end));
    double sum = 0.0;
    if (s.count > 0) {
        const std::int64_t last = s.first + (s.count - 1) * s.step;
        if (static_cast<std::uint64_t>(last) >= line.profile.size()) [[unlikely]] {
            fault("index out of bounds: the len is " + std::to_string(line.profile.size()) +
                  " but the index is " + std::to_string(last));
        }
        for (std::int64_t j = 0; j < s.count; ++j) {
            sum += line_step(line, static_cast<std::uint64_t>(s.first + j * s.step));
        }
    }
    slot = {key, static_cast<std::uint32_t>(s.count), sum};
    return {slot.count, slot.sum};
}

EdgeLineCaches::EdgeLineCaches(const LumaRaster& raster) : raster_(&raster) {
    check_raster_shape(raster);
    lines_.resize(raster.width + raster.height);
}

std::size_t EdgeLineCaches::slot_of(bool vertical, std::uint64_t position) const {
    if (raster_ == nullptr) [[unlikely]] fault("line caches used before they were enabled");
    const std::uint64_t across = vertical ? raster_->width : raster_->height;
    if (position >= across) [[unlikely]] line_fault(vertical, position, *raster_);
    return static_cast<std::size_t>(vertical ? position : raster_->width + position);
}

LineCache& EdgeLineCaches::line(bool vertical, std::uint64_t position) {
    std::unique_ptr<LineCache>& cache = lines_[slot_of(vertical, position)];
    if (!cache) cache = std::make_unique<LineCache>(make_line_cache(*raster_, vertical, position));
    return *cache;
}

const LineCache* EdgeLineCaches::find(bool vertical, std::uint64_t position) const {
    return lines_[slot_of(vertical, position)].get();
}

double cached_edge_support(EdgeLineCaches& caches, const AxisEdge& e) {
    if (!caches.enabled()) [[unlikely]] fault("line caches used before they were enabled");
    const LumaRaster& raster = *caches.raster();
    if (edge_room(e.position, across_size(raster, e)) < kMinEdgeRoom) return 0.0;
    const SpanSum s = line_span_sum(caches.line(e.vertical, e.position), e.start, e.end);
    // The profile holds the steps as a left or top edge sees them; a right
    // or bottom edge sees each one negated, and the negated sum is what
    // summing the negated steps gives, down to the last bit. Only its zero
    // would differ: that sum starts at +0.0 and never turns into -0.0,
    // which subtracting from +0.0 reproduces.
    const double signed_sum = e.sign > 0 ? s.sum : 0.0 - s.sum;
    return support_from_sum(signed_sum, s.count);
}

}  // namespace kestrine
