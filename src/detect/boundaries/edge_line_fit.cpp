#include "detect/boundaries/edge_line_fit.hpp"

#include "detect/line_moments.hpp"

#include "detect/io/rotated_view.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace kestrine {

namespace {

// A recorded step: p along the edge, o across it.
struct GradientPoint {
    double p = 0.0;
    double o = 0.0;
};

// One edge of the box: its position across, the span along it, whether it
// runs down the view, the direction into the box and the raster dimension
// across it.
struct EdgeGeometry {
    std::int64_t position = 0;
    std::int64_t span_start = 0;
    std::int64_t span_end = 0;
    bool vertical = true;
    std::int64_t sign = 1;
    std::int64_t across = 0;  // N
};

// Box coordinates far beyond any raster only have to stay ordered; capping
// them keeps every sum below in range.
std::int64_t coord(std::uint64_t v) {
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    return static_cast<std::int64_t>(std::min(v, cap));
}

std::array<EdgeGeometry, 4> edge_geometry(const FrameCandidate& c, const LumaRaster& raster) {
    const std::int64_t l = coord(c.left), t = coord(c.top), r = coord(c.right),
                       b = coord(c.bottom);
    const std::int64_t w = coord(raster.width), h = coord(raster.height);
    return {{{l, t, b, true, 1, w}, {r, t, b, true, -1, w}, {t, l, r, false, 1, h},
             {b, l, r, false, -1, h}}};
}

// s(j, p): the bilinear sample at offset j across and position p along the
// edge. An axis-aligned view reads pixels directly and has no outside of its
// own; a point off the raster (only a box reaching past the raster gets
// there) reads the fill, as it would in any rotated view.
class EdgeSampler {
public:
    EdgeSampler(const BilinearView& view, bool vertical) : view_(view), vertical_(vertical) {}

    double operator()(std::int64_t j, std::int64_t p) const {
        const auto x = static_cast<std::uint64_t>(vertical_ ? j : p);
        const auto y = static_cast<std::uint64_t>(vertical_ ? p : j);
        if (view_.axis_aligned() && (x >= view_.width() || y >= view_.height())) {
            return view_.fill();
        }
        return view_.sample_bilinear(x, y);
    }

    // out[i] = s(j0 + i, p) for i < n.
    void across(std::int64_t j0, std::int64_t p, std::size_t n, double* out) const {
        if (view_.axis_aligned()) {
            for (std::size_t i = 0; i < n; ++i) out[i] = (*this)(j0 + static_cast<std::int64_t>(i), p);
            return;
        }
        const auto x = static_cast<std::uint64_t>(vertical_ ? j0 : p);
        const auto y = static_cast<std::uint64_t>(vertical_ ? p : j0);
        view_.sample_bilinear_run(x, y, !vertical_, n, out);
    }

private:
    const BilinearView& view_;
    bool vertical_;
};

// The current model of the edge: the best pair line, or a parabola through
// three subsample points that replaced it.
struct EdgeModel {
    bool parabola = false;
    // Line: slope through (anchor_p, anchor_o).
    double slope = 0.0;
    double anchor_p = 0.0;
    double anchor_o = 0.0;
    // Parabola q(p) = o_i + (p - p_i) * (s1 + h * (p - p_j)).
    double p_i = 0.0;
    double o_i = 0.0;
    double p_j = 0.0;
    double s1 = 0.0;
    double h = 0.0;

    double offset_at(double p) const {
        if (parabola) return o_i + (p - p_i) * (s1 + h * (p - p_j));
        return anchor_o + slope * (p - anchor_p);
    }

    bool is_inlier(const GradientPoint& g) const {
        if (parabola) return std::fabs(g.o - offset_at(g.p)) <= 1.5;
        return std::fabs((g.o - anchor_o) - slope * (g.p - anchor_p)) <= 1.5;
    }
};

std::vector<GradientPoint> inliers_of(const EdgeModel& model,
                                      const std::vector<GradientPoint>& points) {
    std::vector<GradientPoint> out;
    for (const GradientPoint& g : points) {
        if (model.is_inlier(g)) out.push_back(g);
    }
    return out;
}

// The recorded steps as two columns, for counting inliers two at a time.
struct PointColumns {
    std::vector<double> p;
    std::vector<double> o;

    explicit PointColumns(const std::vector<GradientPoint>& points) {
        p.reserve(points.size());
        o.reserve(points.size());
        for (const GradientPoint& g : points) {
            p.push_back(g.p);
            o.push_back(g.o);
        }
    }
};

// Two doubles operated on lane by lane: each lane sees the IEEE operations of
// the scalar test in the same order, so the count is the scalar count.
typedef double Pair __attribute__((vector_size(16)));
typedef std::int64_t PairMask __attribute__((vector_size(16)));

// The offset of a point from the model, as is_inlier computes it before its
// magnitude is taken; T is double or Pair.
template <bool Parabola, class T>
T deviation(const EdgeModel& m, T p, T o) {
    if constexpr (Parabola) return o - (m.o_i + (p - m.p_i) * (m.s1 + m.h * (p - m.p_j)));
    return (o - m.anchor_o) - m.slope * (p - m.anchor_p);
}

// |d| lane by lane: the sign bit cleared, which is what fabs does.
Pair magnitude(Pair d) {
    PairMask bits;
    std::memcpy(&bits, &d, sizeof bits);
    constexpr std::int64_t all_but_sign = std::numeric_limits<std::int64_t>::max();
    bits &= PairMask{all_but_sign, all_but_sign};
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The number of points for which model.is_inlier holds when it is at least
// `wanted`; otherwise some number below `wanted`. The points go in chunks,
// and the count stops once the points left could not lift it to `wanted`:
// a search only needs the count of a model that can win.
template <bool Parabola>
std::size_t count_within(const EdgeModel& m, const PointColumns& points, std::size_t wanted) {
    constexpr std::size_t kChunk = 16;
    const std::size_t n = points.p.size();
    const double* ps = points.p.data();
    const double* os = points.o.data();
    std::size_t c = 0;
    std::size_t i = 0;
    while (n - i >= 2) {
        if (c + (n - i) < wanted) return c;
        const std::size_t end = i + std::min(kChunk, (n - i) & ~std::size_t{1});
        PairMask lanes{0, 0};
        for (; i < end; i += 2) {
            Pair p, o;
            std::memcpy(&p, ps + i, sizeof p);
            std::memcpy(&o, os + i, sizeof o);
            lanes += magnitude(deviation<Parabola>(m, p, o)) <= 1.5;  // -1 where it holds
        }
        c += static_cast<std::size_t>(-(lanes[0] + lanes[1]));
    }
    for (; i < n; ++i) c += std::fabs(deviation<Parabola>(m, ps[i], os[i])) <= 1.5 ? 1 : 0;
    return c;
}

std::size_t inlier_count(const EdgeModel& model, const PointColumns& points, std::size_t wanted) {
    return model.parabola ? count_within<true>(model, points, wanted)
                          : count_within<false>(model, points, wanted);
}

std::optional<EdgeFit> fit_one_edge(const EdgeGeometry& e, std::int8_t polarity_value,
                                    const BilinearView& view) {
    const EdgeSampler s(view, e.vertical);
    const std::int64_t M = e.position;
    const std::int64_t N = e.across;
    const std::int64_t sign = e.sign;

    // A moved rebate edge sits within a pixel or two of its step; a wider
    // window would find the rebate's outer border again.
    const std::int64_t a =
        polarity_value != 0
            ? 5
            : std::max<std::int64_t>(5, saturate_cast<std::int64_t>(
                                            std::floor(0.015 * static_cast<double>(N))));

    const std::int64_t span = e.span_end - e.span_start;
    const double span_r = static_cast<double>(span);
    const std::int64_t trim =
        std::max<std::int64_t>(2, saturate_cast<std::int64_t>(std::floor(0.04 * span_r)));
    const std::int64_t step = std::max<std::int64_t>(1, span > 0 ? span / 80 : 0);
    const std::int64_t lo = e.span_start + trim;
    const std::int64_t length = std::max<std::int64_t>(0, e.span_end - trim - lo);
    const std::int64_t n = (length + step - 1) / step;
    const double n_r = static_cast<double>(n);
    std::vector<std::int64_t> positions;
    positions.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) positions.push_back(lo + i * step);

    // P = +1: the outside of the edge is at least as bright as its inside.
    std::int64_t P = 1;
    if (polarity_value != 0) {
        P = polarity_value;
    } else if (n > 0) {
        const std::int64_t m = std::min({std::int64_t{4}, M, N - M - 1});
        const std::int64_t mc = std::min(M, N - 1);
        const std::int64_t j_out = std::max<std::int64_t>(0, mc - m * sign);
        const std::int64_t j_in = std::max<std::int64_t>(0, mc + m * sign);
        double sum = 0.0;
        for (std::int64_t p : positions) sum += s(j_out, p) - s(j_in, p);
        if (sum < 0.0 || std::isnan(sum)) P = -1;
    }
    const double dir = static_cast<double>(sign * P);
    auto strength = [&](std::int64_t j, std::int64_t p) { return (s(j - 1, p) - s(j, p)) * dir; };

    // Peak search in the window around the box edge.
    const std::int64_t lo_o = std::max<std::int64_t>(2, M < a ? 0 : M - a);
    const std::int64_t hi_o = std::min(M + a, N - 3);
    if (lo_o > hi_o) return std::nullopt;
    std::vector<GradientPoint> points;
    // The samples across the window at one position, from lo_o - 1 to hi_o:
    // neighbouring offsets share a sample, which is read once.
    std::vector<double> across(static_cast<std::size_t>(hi_o - lo_o + 2));
    for (std::int64_t p : positions) {
        s.across(lo_o - 1, p, across.size(), across.data());
        const auto window_strength = [&](std::int64_t j) {
            const auto i = static_cast<std::size_t>(j - lo_o);
            return (across[i] - across[i + 1]) * dir;
        };
        // The strongest step under the IEEE total order, compared through
        // its order key, which is kept for the best so far.
        std::int64_t best_j = lo_o;
        double best = window_strength(lo_o);
        std::int64_t best_key = total_order_key(best);
        for (std::int64_t j = lo_o + 1; j <= hi_o; ++j) {
            const double v = window_strength(j);
            const std::int64_t key = total_order_key(v);
            // Iterating upward, an equal step at an equal distance from the
            // box edge goes to the larger offset.
            if (key > best_key || (key == best_key && std::abs(j - M) <= std::abs(best_j - M))) {
                best = v;
                best_key = key;
                best_j = j;
            }
        }
        if (best >= 0.003) {
            points.push_back({static_cast<double>(p), static_cast<double>(best_j)});
        }
    }
    const std::size_t count = points.size();
    if (count < 12) return std::nullopt;

    // Candidate models come from a subsample of 12 to 23 points; inliers are
    // counted over all points.
    const PointColumns columns(points);
    const std::size_t k = count / 12;
    std::vector<GradientPoint> sub;
    for (std::size_t i = 0; i < count; i += k) sub.push_back(points[i]);

    std::optional<EdgeModel> best_line;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < sub.size(); ++i) {
        for (std::size_t j = i + 1; j < sub.size(); ++j) {
            const double dp = sub[j].p - sub[i].p;
            if (!(dp > 0.35 * span_r)) continue;
            EdgeModel line;
            line.slope = (sub[j].o - sub[i].o) / dp;
            line.anchor_p = sub[i].p;
            line.anchor_o = sub[i].o;
            // A line with fewer inliers than the best cannot replace it.
            const std::size_t c = inlier_count(line, columns, best_line ? best_count : 0);
            // More inliers win; on a tie the flatter line, and on an equal
            // slope the later one.
            if (!best_line || c > best_count ||
                (c == best_count && std::fabs(line.slope) <= std::fabs(best_line->slope))) {
                best_line = line;
                best_count = c;
            }
        }
    }
    if (!best_line) return std::nullopt;
    EdgeModel model = *best_line;
    std::vector<GradientPoint> L = inliers_of(model, points);
    const std::size_t U = L.size();

    // A gently bowed edge: a parabola through three subsample points that
    // explains clearly more of the points than the best line.
    if (0.85 * n_r > static_cast<double>(U) && U + 6 < count &&
        0.75 * n_r <= static_cast<double>(count)) {
        const double span_sq = span_r * span_r;
        const double bow_limit = 0.025 * static_cast<double>(N);
        std::size_t model_count = U;
        // The least count with which a parabola replaces the model: more
        // than 6 above the model's and at least 0.75 n (the smallest whole
        // number not below 0.75 n is its ceiling).
        const auto least_to_win = [&](std::size_t current) {
            return std::max(current + 7, static_cast<std::size_t>(std::ceil(0.75 * n_r)));
        };
        for (std::size_t i = 0; i < sub.size(); ++i) {
            for (std::size_t j = i + 1; j < sub.size(); ++j) {
                if (!(sub[j].p - sub[i].p >= 0.2 * span_r)) continue;
                for (std::size_t q = j + 1; q < sub.size(); ++q) {
                    if (!(sub[q].p - sub[j].p >= 0.2 * span_r)) continue;
                    const double s1 = (sub[j].o - sub[i].o) / (sub[j].p - sub[i].p);
                    const double s2 = (sub[q].o - sub[j].o) / (sub[q].p - sub[j].p);
                    const double h = (s2 - s1) / (sub[q].p - sub[i].p);
                    // Bowed by more than 2.5 % of the raster: not a frame edge.
                    if (std::fabs(h) * span_sq * 0.25 > bow_limit) continue;
                    EdgeModel parabola;
                    parabola.parabola = true;
                    parabola.p_i = sub[i].p;
                    parabola.o_i = sub[i].o;
                    parabola.p_j = sub[j].p;
                    parabola.s1 = s1;
                    parabola.h = h;
                    const std::size_t c = inlier_count(parabola, columns, least_to_win(model_count));
                    if (static_cast<double>(c) >= 0.75 * n_r && c > model_count + 6) {
                        model = parabola;
                        model_count = c;
                        L = inliers_of(model, points);
                    }
                }
            }
        }
    }

    // Acceptance: enough inliers, spread over most of the edge.
    const double l_size = static_cast<double>(L.size());
    if (L.size() < 12 || l_size < 0.25 * n_r) return std::nullopt;
    if (!(L.back().p - L.front().p >= 0.75 * span_r)) return std::nullopt;
    if (l_size < 0.5 * n_r) {
        // A sparse fit is believed only in front of a bright, even surround.
        if (P != 1) return std::nullopt;
        std::vector<double> outside;
        outside.reserve(L.size());
        for (const GradientPoint& g : L) {
            const std::int64_t o = static_cast<std::int64_t>(g.o);
            outside.push_back(s(std::clamp<std::int64_t>(o - 4 * sign, 0, N - 1),
                                static_cast<std::int64_t>(g.p)));
        }
        double sum = 0.0;
        for (double v : outside) sum += v;
        const double mean = sum / l_size;
        double sq = 0.0;
        for (double v : outside) sq += (v - mean) * (v - mean);
        if (!(sq / l_size < 0.0004)) return std::nullopt;
    }

    // Continuity: the model must meet a step along most of the edge, not
    // only at its inliers.
    std::int64_t hits = 0;
    for (std::int64_t p : positions) {
        const std::int64_t r = std::clamp<std::int64_t>(
            round_to<std::int64_t>(model.offset_at(static_cast<double>(p))), 0, N + 1);
        const std::int64_t j_lo = std::max<std::int64_t>(1, r - 1);
        const std::int64_t j_hi = std::min(r + 1, N - 1);
        for (std::int64_t j = j_lo; j <= j_hi; ++j) {
            if (strength(j, p) >= 0.003) {
                ++hits;
                break;
            }
        }
    }
    if (static_cast<double>(hits) < 0.65 * n_r) return std::nullopt;

    const double start = static_cast<double>(e.span_start);
    const double end = static_cast<double>(e.span_end);
    double o_start = 0.0;
    double o_end = 0.0;
    double slope = 0.0;
    if (model.parabola) {
        o_start = model.offset_at(start);
        o_end = model.offset_at(end);
        slope = (o_end - o_start) / span_r;
        // A parabola bowing into the box becomes its chord moved inward to
        // the apex, so the edge cuts nothing of the bowed picture border; one
        // bowing outward keeps its chord.
        const double sgn = static_cast<double>(sign);
        const double shift = sgn * std::max(0.0, -model.h * sgn * (span_r * span_r) * 0.25);
        o_start += shift;
        o_end += shift;
    } else {
        const LineMoments m = line_moments(
            L, [](const GradientPoint& g) { return g.p; },
            [](const GradientPoint& g) { return g.o; });
        slope = m.sxy / std::max(m.sxx, 1e-9);
        o_start = m.mean_y + slope * (start - m.mean_x);
        o_end = m.mean_y + slope * (end - m.mean_x);
    }

    double angle = std::atan(slope) * 57.29577951308232;
    if (!e.vertical) angle = -angle;
    EdgeFit fit;
    fit.angle = angle;
    if (e.vertical) {
        fit.p0 = {o_start, start};
        fit.p1 = {o_end, end};
    } else {
        fit.p0 = {start, o_start};
        fit.p1 = {end, o_end};
    }
    return fit;
}

}  // namespace

EdgeFits fit_edge_lines(const FrameCandidate& candidate, const LumaRaster& raster,
                        const EdgePolarities& polarities, double fill) {
    const BilinearView view(raster, candidate.angle, fill);
    const std::array<EdgeGeometry, 4> edges = edge_geometry(candidate, raster);
    EdgeFits fits;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        fits[i] = fit_one_edge(edges[i], polarities[i], view);
    }
    return fits;
}

}  // namespace kestrine
