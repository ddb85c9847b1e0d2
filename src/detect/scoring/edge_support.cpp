/*
 * Measures the brightness step across the four sides of a box seen through a rotated view and
 * tests all four against one threshold. The box becomes four edges, each sampled at the positions
 * edge_span picks, and the clamped steps are averaged into a support. The line caches share
 * edge_span, edge_step and support_from_sum, so a change to positions or summing order here must
 * be matched there.
 */
#include "detect/scoring/edge_support.hpp"

#include "detect/io/rotated_view.hpp"
#include "detect/io/view_samplers.hpp"
#include "numeric.hpp"

namespace kestrine {

EdgeSpan edge_span(std::int64_t start, std::int64_t end) {
    const std::int64_t span = end - start;
    const std::int64_t margin =
        std::max<std::int64_t>(2, saturate_cast<std::int64_t>(0.06 * static_cast<double>(span)));
    EdgeSpan s;
    s.first = start + margin;
    const std::int64_t room = std::max<std::int64_t>((end - margin) - s.first, 0);
    // A negative span truncates toward zero rather than flooring; both stay
    // below 1.
    s.step = std::max<std::int64_t>(1, span / 64);
    // Rounds up, so the last position stays below end - margin: for [0, 210) the margin is 12,
    // room 186, step 3 and count 62, ending at 195.
    s.count = (room + s.step - 1) / s.step;
    return s;
}

namespace {

struct Edge {
    std::uint64_t position;
    std::uint64_t start;
    std::uint64_t end;
    bool vertical;
    std::int64_t sign;  // +1 when the outside lies at lower coordinates
};

double edge_support(const RotatedView& view, const Edge& e) {
    const std::uint64_t dimension = e.vertical ? view.width() : view.height();
    const std::uint64_t room = edge_room(e.position, dimension);
    // At depth 1 both inner offsets, 1 - k and k - 1, would be 0 and read the same sample.
    if (room < kMinEdgeRoom) return 0.0;
    const auto k = static_cast<std::int64_t>(std::min(room, kMaxEdgeDepth));

    const EdgeSpan s =
        edge_span(static_cast<std::int64_t>(e.start), static_cast<std::int64_t>(e.end));
    double sum = 0.0;
    for (std::int64_t j = 0; j < s.count; ++j) {
        const auto p = static_cast<std::uint64_t>(s.first + j * s.step);
        const EdgeSample at = edge_sample(view, e.position, e.sign, e.vertical, p);
        sum += edge_step(at(-k), at(1 - k), at(k - 1), at(k));
    }
    // An edge too short to sample has sum 0 and count 0, giving support 0.
    return support_from_sum(sum, static_cast<std::uint64_t>(s.count));
}

}  // namespace

EdgeSupports edge_step_support(const LumaRaster& raster, std::uint64_t left, std::uint64_t top,
                               std::uint64_t right, std::uint64_t bottom, double angle) {
    const RotatedView view(raster, angle);
    return {
        edge_support(view, {left, top, bottom, true, +1}),
        edge_support(view, {right, top, bottom, true, -1}),
        edge_support(view, {top, left, right, false, +1}),
        edge_support(view, {bottom, left, right, false, -1}),
    };
}

bool all_edges_supported(const FrameCandidate& candidate, const LumaRaster& raster) {
    const EdgeSupports s = edge_step_support(raster, candidate.left, candidate.top,
                                             candidate.right, candidate.bottom, candidate.angle);
    // One side too near the border scores 0 and rejects the whole candidate.
    return std::all_of(s.begin(), s.end(), [](double v) { return v > 0.75; });
}

}  // namespace kestrine
