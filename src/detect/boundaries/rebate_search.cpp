/*
 * Looks inward from each edge of a box for a step between an even outer band and the picture, and
 * moves the edge to the depth of the preferred step. The four edges are scanned independently from
 * the box as passed in, so no trim affects another scan. Each scan yields a depth, a polarity (1
 * for a brighter outer band, -1 for a darker one) and a rim flag. Two passes over the whole box
 * then undo trims: first opposite edges that meet or cross, then dark trims lacking support; the
 * second reads the polarities the first leaves.
 */
#include "detect/boundaries/rebate_search.hpp"

#include "debug_text.hpp"
#include "detect/io/rotated_view.hpp"
#include "numeric.hpp"
#include "trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kestrine {

namespace {

// One edge of the box as passed in: its position across, the span along it,
// the direction into the box, its orientation and the box's extent across.
struct RebateEdge {
    std::int64_t position = 0;
    std::int64_t span_start = 0;
    std::int64_t span_end = 0;
    std::int64_t direction = 1;
    bool vertical = true;
    std::int64_t extent = 0;
};

// Box coordinates far beyond any raster only have to stay ordered; capping
// them keeps every sum below in range.
std::int64_t coord(std::uint64_t v) {
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    return static_cast<std::int64_t>(std::min(v, cap));
}

// The array order must match the kEdge indices: the same i picks the geometry here, the coordinate
// in set_edge, the polarity and the rim flag. Both edges of a pair share one extent, so their
// search depths are equal.
std::array<RebateEdge, 4> rebate_edges(const FrameCandidate& c) {
    const std::int64_t l = coord(c.left), t = coord(c.top), r = coord(c.right),
                       b = coord(c.bottom);
    return {{{l, t, b, 1, true, r - l},
             {r, t, b, -1, true, r - l},
             {t, l, r, 1, false, b - t},
             {b, l, r, -1, false, b - t}}};
}

double mean_of(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

struct EdgeOutcome {
    std::optional<std::int64_t> depth;
    int pol = 0;
    bool rim = false;
};

class RebateScan {
public:
    RebateScan(const FrameCandidate& box, const RotatedView& view, const EdgeFlags& overlong,
               std::optional<double> base, const RebateTraceSink& trace)
        : box_(box), view_(view), overlong_(overlong), base_(base), trace_(trace) {}

    EdgeOutcome scan(std::size_t edge_index, const RebateEdge& e) const {
        EdgeOutcome out;
        const std::int64_t span = e.span_end - e.span_start;
        if (span <= 0) return out;
        const std::int64_t cut = span / 10;
        const std::int64_t lo = e.span_start + cut;
        // A tenth is cut from both ends to keep the corners out, and the step thins out long
        // edges: a span of 800 gives cut 80, step 10, room 640 and n = 64. Spans under 160 are
        // read pixel by pixel.
        const std::int64_t step = std::max<std::int64_t>(1, span / 80);
        const std::int64_t room = std::max<std::int64_t>(0, e.span_end - cut - lo);
        const std::int64_t n = (room + step - 1) / step;
        if (n == 0) return out;
        const double n_r = static_cast<double>(n);

        // The search reaches 8 % of the extent but at least 5 pixels: an extent of 1000 gives D =
        // 80, and 50 gives 5 instead of 4. Rows up to D + 2 are sampled because depth k is judged
        // by rows k - 3 and k + 3.
        const std::int64_t D = std::max<std::int64_t>(
            5, saturate_cast<std::int64_t>(std::floor(0.08 * static_cast<double>(e.extent))));

        // T[k][i]: k pixels inward from the edge at position i along it.
        std::vector<std::vector<double>> T(static_cast<std::size_t>(D + 3));
        std::vector<double> m(T.size());
        for (std::int64_t k = 0; k <= D + 2; ++k) {
            std::vector<double>& row = T[static_cast<std::size_t>(k)];
            row.reserve(static_cast<std::size_t>(n));
            const std::int64_t across = std::max<std::int64_t>(0, e.position + e.direction * k);
            for (std::int64_t i = 0; i < n; ++i) row.push_back(sample(e, across, lo + i * step));
            m[static_cast<std::size_t>(k)] = mean_of(row);
        }
        std::vector<double> O;
        O.reserve(static_cast<std::size_t>(n));
        const std::int64_t outside = std::max<std::int64_t>(0, e.position - 3 * e.direction);
        for (std::int64_t i = 0; i < n; ++i) O.push_back(sample(e, outside, lo + i * step));

        // A rim: a dark surround right outside a brighter edge, as left by a
        // box that already sits on the picture edge.
        const double oo = mean_of(O);
        double rim_step = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            rim_step += T[3][static_cast<std::size_t>(i)] - O[static_cast<std::size_t>(i)];
        }
        out.rim = oo < 0.45 && rim_step / n_r > 0.08;

        const double near_limit = std::max(6.0, 0.02 * static_cast<double>(e.extent));
        const double mid = static_cast<double>(n - 1) / 2.0;
        double sxx = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double di = static_cast<double>(i) - mid;
            sxx += di * di;
        }
        // A single position has no spread, and the floor of 1 keeps the slope below from dividing
        // zero by zero.
        sxx = std::max(1.0, sxx);

        std::optional<std::int64_t> chosen;
        int chosen_pol = 0;
        double chosen_delta = 0.0;
        // Starting at 4 keeps row k - 3 at least one pixel inside the edge, and ending at D - 1
        // keeps k + 3 within T. With D = 5 only depth 4 is tried.
        for (std::int64_t k = 4; k <= D - 1; ++k) {
            const std::vector<double>& outer = T[static_cast<std::size_t>(k - 3)];
            const std::vector<double>& inner = T[static_cast<std::size_t>(k + 3)];
            RebateDepth d;
            d.om = m[static_cast<std::size_t>(k - 3)];
            d.im = m[static_cast<std::size_t>(k + 3)];
            // The outer band must be level just before the step: its mean is compared with the one
            // two rows further out, or with row 0 at k = 4, where k - 5 would be negative.
            d.plateau =
                std::fabs(d.om - m[static_cast<std::size_t>(std::max<std::int64_t>(k - 5, 0))]) <
                0.04;
            // Passing over a depth that cannot be accepted saves the rest of
            // its measurements; with every depth traced they are all taken.
            if (!trace_.every_depth && !d.plateau) continue;
            const bool dark = static_cast<double>(k) <= near_limit && d.om < 0.45 &&
                              d.im - d.om > 0.08 && d.plateau;
            d.pol = dark ? -1 : 1;
            const double pol = static_cast<double>(d.pol);
            double clamped = 0.0;
            std::int64_t stepped = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                const double diff = pol * (outer[static_cast<std::size_t>(i)] -
                                           inner[static_cast<std::size_t>(i)]);
                // The clamp stops a few strong positions from carrying the mean: a full step at a
                // quarter of them with none elsewhere gives 0.04 / 4 = 0.01, below the 0.012
                // needed. The fraction counts the unclamped difference.
                clamped += std::clamp(diff, -0.04, 0.04);
                stepped += diff > 0.005 ? 1 : 0;
            }
            d.delta = clamped / n_r;
            d.fraction = static_cast<double>(stepped) / n_r;
            // Acceptance needs more than both of these limits, so the depths skipped here would be
            // rejected anyway and every_depth changes the trace but not the result.
            if (!trace_.every_depth && (d.delta <= 0.012 || d.fraction <= 0.45)) continue;

            double sxy = 0.0;
            for (std::int64_t i = 0; i < n; ++i) {
                sxy += (outer[static_cast<std::size_t>(i)] - d.om) *
                       (static_cast<double>(i) - mid);
            }
            // Slope of the outer band's brightness along the edge. Since positions are centred on
            // mid, om is the fitted value there, and os measures only what remains after a linear
            // drift such as uneven light; ins keeps the picture's whole variation about its mean.
            const double b = sxy / sxx;
            double outer_sq = 0.0;
            double inner_sq = 0.0;
            for (std::int64_t i = 0; i < n; ++i) {
                const double r = outer[static_cast<std::size_t>(i)] - d.om -
                                 b * (static_cast<double>(i) - mid);
                outer_sq += r * r;
                const double q = inner[static_cast<std::size_t>(i)] - d.im;
                inner_sq += q * q;
            }
            d.os = std::sqrt(outer_sq / n_r);
            d.ins = std::sqrt(inner_sq / n_r);

            // One clause is enough. In the first, the band may vary half as much as the picture:
            // ins = 0.10 allows os below 0.05, while ins = 0.02 falls back to 0.025. The others
            // accept rougher bands when nearly all positions step by a clear amount, with a lower
            // share for an overlong edge or a very dark band.
            d.flat = d.os < std::max(0.5 * d.ins, 0.025) ||
                     (d.fraction >= 0.95 && overlong_[edge_index] && d.delta >= 0.03) ||
                     (d.fraction >= 0.9 && d.om < 0.25 && dark && d.delta >= 0.03) ||
                     (d.fraction >= 0.98 && d.os < 0.06 && d.delta >= 0.035);
            d.base_bright = dark || !base_ || d.om >= *base_ - 0.06;
            d.accepted = d.plateau && d.delta > 0.012 && d.base_bright && d.flat &&
                         (d.fraction > 0.65 || (d.fraction > 0.45 && d.os < 0.012 && !dark));

            if (trace_.write && (d.accepted || trace_.every_depth)) {
                trace_.write(rebate_depth_trace_text(box_, edge_index,
                                                     static_cast<std::uint64_t>(k), d));
            }
            // A bright rebate beats a dark one; among equals the stronger
            // step wins, the shallower on a tie.
            if (d.accepted &&
                (!chosen || d.pol > chosen_pol || (d.pol == chosen_pol && d.delta > chosen_delta))) {
                chosen = k;
                chosen_pol = d.pol;
                chosen_delta = d.delta;
            }
        }
        if (chosen) {
            out.depth = chosen;
            out.pol = chosen_pol;
        }
        return out;
    }

private:
    // The nearest sample at across-coordinate c and along-coordinate p.
    double sample(const RebateEdge& e, std::int64_t c, std::int64_t p) const {
        const auto cu = static_cast<std::uint64_t>(c);
        const auto pu = static_cast<std::uint64_t>(p);
        return e.vertical ? view_.sample(cu, pu) : view_.sample(pu, cu);
    }

    const FrameCandidate& box_;
    const RotatedView& view_;
    const EdgeFlags& overlong_;
    std::optional<double> base_;
    const RebateTraceSink& trace_;
};

// One edge's coordinate inside the candidate.
template <typename Candidate>
auto& edge_of(Candidate& c, std::size_t edge) {
    switch (edge) {
        case kEdgeLeft: return c.left;
        case kEdgeRight: return c.right;
        case kEdgeTop: return c.top;
        default: return c.bottom;
    }
}

// A trim past row or column 0 stops there: a right edge at 3 moved by 4 would be -1 and wrap to a
// huge coordinate once unsigned.
void set_edge(FrameCandidate& c, std::size_t edge, std::int64_t position) {
    edge_of(c, edge) = static_cast<std::uint64_t>(std::max<std::int64_t>(0, position));
}

std::string box_text(const FrameCandidate& c) {
    return "(" + debug_u64(c.left) + "," + debug_u64(c.top) + ")-(" + debug_u64(c.right) + "," +
           debug_u64(c.bottom) + ")";
}

}  // namespace

RebateResult find_rebate(const FrameCandidate& candidate, const LumaRaster& raster,
                         const EdgeFlags& overlong, std::optional<double> base) {
    RebateTraceSink trace;
    if (trace_enabled()) {
        trace.write = trace_line;
        // Read only with tracing on; the variable's presence counts, not its value, so setting it
        // to 0 also turns it on.
        trace.every_depth = std::getenv("KESTRINE_TRACE_ALL") != nullptr;
    }
    return find_rebate(candidate, raster, overlong, base, trace);
}

RebateResult find_rebate(const FrameCandidate& candidate, const LumaRaster& raster,
                         const EdgeFlags& overlong, std::optional<double> base,
                         const RebateTraceSink& trace) {
    const RotatedView view(raster, candidate.angle);
    const std::array<RebateEdge, 4> edges = rebate_edges(candidate);
    const RebateScan scan(candidate, view, overlong, base, trace);

    RebateResult result{candidate, {0, 0, 0, 0}};
    EdgeFlags rim{};
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const EdgeOutcome o = scan.scan(i, edges[i]);
        rim[i] = o.rim;
        if (o.depth) {
            // The depth counts inward, so the direction turns it into a coordinate: depth 12 moves
            // a left edge at 100 to 112 and a right edge at 900 to 888.
            set_edge(result.candidate, i, edges[i].position + edges[i].direction * *o.depth);
            result.polarities[i] = static_cast<std::int8_t>(o.pol);
        }
    }

    // Two opposite trims that meet or cross leave no picture between them.
    // That happens only on a box a few pixels across, where the bands each
    // side compares reach to the opposite edge and beyond; neither trim marks
    // a rebate's border, so both edges stay where they were.
    constexpr std::array<std::pair<std::size_t, std::size_t>, 2> kOpposite{
        {{kEdgeLeft, kEdgeRight}, {kEdgeTop, kEdgeBottom}}};
    for (const auto& [low, high] : kOpposite) {
        if (result.polarities[low] == 0 && result.polarities[high] == 0) continue;
        if (edge_of(result.candidate, low) < edge_of(result.candidate, high)) continue;
        // With edges at 0 and 8 and a depth of 4 on both, each lands on 4, the pair fails the
        // strict test and returns to 0 and 8.
        for (const std::size_t i : {low, high}) {
            edge_of(result.candidate, i) = edge_of(candidate, i);
            result.polarities[i] = 0;
        }
    }

    // One dark band alone is more likely a dark picture border than rebate:
    // it stays only when every edge is dark or rimmed.
    int neg = 0;
    bool all_dark_or_rimmed = true;
    for (std::size_t i = 0; i < 4; ++i) {
        neg += result.polarities[i] == -1 ? 1 : 0;
        all_dark_or_rimmed = all_dark_or_rimmed && ((rim[i] && result.polarities[i] == 0) ||
                                                    result.polarities[i] == -1);
    }
    // Two or more dark trims keep each other. A single one survives only if the other three edges
    // are rimmed and untrimmed, so one bright trim among them is enough to undo it.
    if (neg <= 1 && !all_dark_or_rimmed) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (result.polarities[i] != -1) continue;
            set_edge(result.candidate, i, edges[i].position);
            result.polarities[i] = 0;
        }
    }

    if (trace.write) {
        trace.write(rebate_result_trace_text(candidate, result.candidate, result.polarities, rim));
    }
    return result;
}

std::string rebate_depth_trace_text(const FrameCandidate& box, std::size_t edge,
                                    std::uint64_t depth, const RebateDepth& d) {
    return "rebate " + box_text(box) + " edge " + debug_u64(edge) + " offset " +
           debug_u64(depth) + ": om=" + fixed_real(d.om, 3) + " im=" + fixed_real(d.im, 3) +
           " os=" + fixed_real(d.os, 4) + " ins=" + fixed_real(d.ins, 4) +
           " delta=" + fixed_real(d.delta, 4) + " fraction=" + fixed_real(d.fraction, 2) +
           " pol=" + std::to_string(d.pol) + " plateau=" + debug_bool(d.plateau) +
           " flat=" + debug_bool(d.flat) + " base_bright=" + debug_bool(d.base_bright) +
           " accepted=" + debug_bool(d.accepted);
}

std::string rebate_result_trace_text(const FrameCandidate& before, const FrameCandidate& after,
                                     const EdgePolarities& polarities, const EdgeFlags& rim) {
    DebugList pols;
    DebugList rims;
    for (std::size_t i = 0; i < 4; ++i) {
        // The polarity is promoted to int here, so -1 prints as a number and not as a character.
        pols.item(std::to_string(polarities[i]));
        rims.item(debug_bool(rim[i]));
    }
    return "rebate result " + box_text(before) + " -> " + box_text(after) +
           " polarities=" + pols.finish() + " rim=" + rims.finish();
}

}  // namespace kestrine
