#include "detect/scoring/rotate_raster.hpp"

#include "detect/io/raster_checks.hpp"
#include "numeric.hpp"
#include "processor_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kestrine {

namespace {

// Two doubles operated on lane by lane. Every lane operation is the IEEE
// operation of the scalar code (no contraction, no reassociation), so the
// pairs give the scalar bits; they only halve the instruction count of the
// arithmetic, which bounds this loop.
typedef double Pair __attribute__((vector_size(16)));

inline Pair splat(double v) { return Pair{v, v}; }

inline Pair load_pair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRINE_ROTATE_QUADS 1

// Four lanes where the processor has them (AVX), chosen at run time so that
// the build stays generic. Same lane operations as the pairs, so the same
// bits.
typedef double Quad __attribute__((vector_size(32)));

// The first multiple of four columns of one run (see run_span): returns how
// many it wrote.
__attribute__((target("avx"))) inline std::uint64_t run_quads(double* out, const double* r0,
                                                      const double* r1, const double* a,
                                                      const double* b, double rx, double ry,
                                                      double cx, double cy, double cd, double wd,
                                                      std::uint64_t count) {
    // Written out rather than through helpers: a helper without the target
    // attribute could not take or return the four-lane type in registers.
    const Quad rx4{rx, rx, rx, rx}, ry4{ry, ry, ry, ry}, cx4{cx, cx, cx, cx}, cy4{cy, cy, cy, cy};
    const Quad wd4{wd, wd, wd, wd}, one{1.0, 1.0, 1.0, 1.0}, four{4.0, 4.0, 4.0, 4.0};
    Quad cq{cd, cd + 1.0, cd + 2.0, cd + 3.0};
    std::uint64_t q = 0;
    for (; q + 4 <= count; q += 4) {
        Quad av, bv, tl, tr, bl, br;
        std::memcpy(&av, a + q, sizeof av);
        std::memcpy(&bv, b + q, sizeof bv);
        std::memcpy(&tl, r0 + q, sizeof tl);
        std::memcpy(&tr, r0 + q + 1, sizeof tr);
        std::memcpy(&bl, r1 + q, sizeof bl);
        std::memcpy(&br, r1 + q + 1, sizeof br);
        const Quad fx = ((av + rx4) + cx4) - cq;
        const Quad fy = ((bv + ry4) + cy4) - wd4;
        const Quad one_fx = one - fx;
        const Quad v = (bl * one_fx + br * fx) * fy + (tl * one_fx + tr * fx) * (one - fy);
        std::memcpy(out + q, &v, sizeof v);
        cq += four;
    }
    return q;
}
#endif

// The source point of output column i in one row: X = (a_i + r_x) + cx,
// Y = (b_i + r_y) + cy, which is the view's mapping term for term
// (a_i = (i - cx) cos, b_i = (i - cx) (-sin), r_x = sin (j - cy),
// r_y = cos (j - cy)).
struct RowMapping {
    const double* a;
    const double* b;
    double rx;
    double ry;
    double cx;
    double cy;

    double x(std::uint64_t i) const { return (a[i] + rx) + cx; }
    double y(std::uint64_t i) const { return (b[i] + ry) + cy; }
    Pair x2(std::uint64_t i) const { return (load_pair(a + i) + splat(rx)) + splat(cx); }
    Pair y2(std::uint64_t i) const { return (load_pair(b + i) + splat(ry)) + splat(cy); }
};

// First index in [lo, hi) for which `pred` is false, `pred` holding on a
// prefix of the indices.
template <class Pred>
std::uint64_t partition_point_index(std::uint64_t lo, std::uint64_t hi, Pred pred) {
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// The same first index, searched from a guess: the partition points of
// neighbouring rows lie a few columns apart at most, so two tests around the
// previous row's point mostly settle it; otherwise the steps double away
// from the guess until they pass the point, which is then bisected.
template <class Pred>
std::uint64_t partition_point_near(std::uint64_t guess, std::uint64_t hi, Pred pred) {
    guess = std::min(guess, hi);
    if (guess < hi && pred(guess)) {
        // The point lies above the guess.
        std::uint64_t lo = guess + 1;
        std::uint64_t step = 1;
        while (lo < hi) {
            const std::uint64_t probe = std::min(hi, lo + step) - 1;
            if (!pred(probe)) return partition_point_index(lo, probe, pred);
            lo = probe + 1;
            step *= 2;
        }
        return hi;
    }
    // The point lies at or below the guess.
    std::uint64_t top = guess;
    std::uint64_t step = 1;
    while (top > 0) {
        const std::uint64_t probe = top > step ? top - step : 0;
        if (pred(probe)) return partition_point_index(probe + 1, top, pred);
        top = probe;
        step *= 2;
    }
    return 0;
}

// The bilinear value with the pairing of the view's sampler: the products
// and sums pair up identically, so the bits agree.
template <class T>
inline T blend(T tl, T tr, T bl, T br, T fx, T fy) {
    const T one_fx = 1.0 - fx;
    return (bl * one_fx + br * fx) * fy + (tl * one_fx + tr * fx) * (1.0 - fy);
}

// Every valid column evaluated by itself, two at a time.
void plain_span(double* row, std::uint64_t o, std::uint64_t t, const RowMapping& m,
                const double* src, std::uint64_t w) {
    // Inside the span 0 <= X < W - 1 and 0 <= Y < H - 1 (neither is -0.0:
    // cx and cy are positive), so truncation is the floor and every cast
    // is in range.
    std::uint64_t i = o;
    for (; i + 2 <= t; i += 2) {
        const Pair x = m.x2(i);
        const Pair y = m.y2(i);
        const std::uint64_t ix0 = static_cast<std::uint64_t>(x[0]);
        const std::uint64_t ix1 = static_cast<std::uint64_t>(x[1]);
        const std::uint64_t iy0 = static_cast<std::uint64_t>(y[0]);
        const std::uint64_t iy1 = static_cast<std::uint64_t>(y[1]);
        const Pair fx = x - Pair{static_cast<double>(ix0), static_cast<double>(ix1)};
        const Pair fy = y - Pair{static_cast<double>(iy0), static_cast<double>(iy1)};
        const double* p0 = src + ix0 + w * iy0;
        const double* p1 = src + ix1 + w * iy1;
        store_pair(row + i, blend(Pair{p0[0], p1[0]}, Pair{p0[1], p1[1]}, Pair{p0[w], p1[w]},
                                  Pair{p0[w + 1], p1[w + 1]}, fx, fy));
    }
    for (; i < t; ++i) {
        const double x = m.x(i);
        const double y = m.y(i);
        const std::uint64_t ix = static_cast<std::uint64_t>(x);
        const std::uint64_t iy = static_cast<std::uint64_t>(y);
        const double* p = src + ix + w * iy;
        row[i] = blend(p[0], p[1], p[w], p[w + 1], x - static_cast<double>(ix),
                       y - static_cast<double>(iy));
    }
}

// Run path for small turns. Along a row X advances by cos < 1 per column and
// Y by -sin, so consecutive columns often read the 2 x 2 block one pixel to
// the right in the same pair of source rows: a run of columns k .. k + n
// with floor(X_{k+q}) = C + q and floor(Y_{k+q}) = w reads two contiguous
// stretches of source rows w and w + 1 and needs no floors of its own.
//
// Under the path's condition cos < 1 - 2^-47 max(W, H), the rounding of the
// three operations that make X stays far below 1 - cos, so X_{i+1} - X_i < 1
// and X_i - i strictly falls along the row: floor(X_i) - i, which is
// floor(X_i - i), never rises. Y is monotone, so floor(Y_i) never turns
// back. A row's span therefore splits into segments at the columns where
// floor(Y) or floor(X) - i changes ("cuts"), and each segment is a run: no
// cut lies inside a segment k .. k' - 1, so floor(Y_{k+q}) = floor(Y_k) = w
// and floor(X_{k+q}) - (k + q) = floor(X_k) - k, that is floor(X_{k+q}) =
// C + q with C = floor(X_k). The run's fx = X - (C + q) and fy = Y - w are
// then X - floor(X) and Y - floor(Y), the bits of the plain path.
//
// The cut for a level L of Y is the first column with Y >= L (rising) or
// Y < L (falling); for a level M of X - i the first with X_i < M + i (an
// integer, so exactly representable). Each test is an exact comparison that
// holds on a prefix of the row, so each cut is found on its own from a
// guess (where the straight line crosses the level), which only decides
// where the search starts: no cut depends on the one before, and the
// processor overlaps the searches instead of walking run after run.
struct RunPath {
    double x_per_level;  // 1 / (cos - 1): columns per unit of X - i
    double y_per_level;  // 1 / -sin: columns per unit of Y
    bool falling;        // Y decreases along the row (sin > 0)
};

// Columns k .. k + count - 1, a run: the source column and row of its first
// column hold for all of it. `quads`: whether the four lanes run.
inline void emit_run(double* row, std::uint64_t k, std::uint64_t count, const RowMapping& m,
                     const double* src, std::uint64_t w, [[maybe_unused]] bool quads) {
    const std::uint64_t c0 = static_cast<std::uint64_t>(m.x(k));
    const std::uint64_t w0 = static_cast<std::uint64_t>(m.y(k));
    const double cd = static_cast<double>(c0);
    const double wd = static_cast<double>(w0);

    // fx = X - (C + q) and fy = Y - w are X - floor(X) and Y - floor(Y).
    const double* r0 = src + c0 + w * w0;
    const double* r1 = r0 + w;
    double* out = row + k;
    std::uint64_t q = 0;
#ifdef KESTRINE_ROTATE_QUADS
    if (quads) {
        q = run_quads(out, r0, r1, m.a + k, m.b + k, m.rx, m.ry, m.cx, m.cy, cd, wd, count);
    }
#endif
    // c0 + q is exact: a column index far below 2^53.
    const Pair wd2 = splat(wd);
    Pair cq{static_cast<double>(c0 + q), static_cast<double>(c0 + q + 1)};
    for (; q + 2 <= count; q += 2) {
        const Pair fx = m.x2(k + q) - cq;
        const Pair fy = m.y2(k + q) - wd2;
        store_pair(out + q, blend(load_pair(r0 + q), load_pair(r0 + q + 1), load_pair(r1 + q),
                                  load_pair(r1 + q + 1), fx, fy));
        cq += splat(2.0);
    }
    if (q < count) {
        out[q] = blend(r0[q], r0[q + 1], r1[q], r1[q + 1],
                       m.x(k + q) - static_cast<double>(c0 + q), m.y(k + q) - wd);
    }
}

// The first column of (o, t) where `pred` fails, `pred` holding on a prefix
// of [0, t), at o, and not at t - 1. The search starts from the column
// after where a straight line reaches `level`: nearly always the column
// itself, which two tests confirm.
template <class Pred>
inline std::uint64_t first_failing(double level, double at_centre, double per_level, double cx,
                                   std::uint64_t o, std::uint64_t t, Pred pred) {
    const double line = cx + (level - at_centre) * per_level;
    const std::uint64_t guess = std::clamp(saturate_cast<std::uint64_t>(line) + 1, o + 1, t - 1);
    if (pred(guess - 1) && !pred(guess)) return guess;
    return partition_point_near(guess, t, pred);
}

// Fills cuts[0 ..) with the columns of (o, t) where floor(Y) or floor(X) - i
// changes, in increasing order, and returns how many; `cuts` has room for
// t - o entries.
std::uint64_t run_cuts(std::uint64_t o, std::uint64_t t, const RowMapping& m, const RunPath& path,
                       std::uint64_t* cuts) {
    std::uint64_t n = 0;
    // Where floor(Y) changes: for each level L it passes, the first column
    // with Y >= L (rising) or Y < L (falling). Inside the span Y >= 0, so
    // truncation is the floor.
    const double y_centre = m.ry + m.cy;
    const std::uint64_t y_first = static_cast<std::uint64_t>(m.y(o));
    const std::uint64_t y_last = static_cast<std::uint64_t>(m.y(t - 1));
    if (path.falling) {
        for (std::uint64_t level = y_first; level > y_last; --level) {
            const double l = static_cast<double>(level);
            cuts[n++] = first_failing(l, y_centre, path.y_per_level, m.cx, o, t,
                                      [&](std::uint64_t i) { return m.y(i) >= l; });
        }
    } else {
        for (std::uint64_t level = y_first + 1; level <= y_last; ++level) {
            const double l = static_cast<double>(level);
            cuts[n++] = first_failing(l, y_centre, path.y_per_level, m.cx, o, t,
                                      [&](std::uint64_t i) { return m.y(i) < l; });
        }
    }

    // Where floor(X) - i drops: for each level M it passes, the first column
    // with X_i < M + i (an integer, so the test is exact). Rare: X - i falls
    // by 1 - cos per column. Each is merged into the sorted columns.
    const std::int64_t x_first = static_cast<std::int64_t>(m.x(o)) - static_cast<std::int64_t>(o);
    const std::int64_t x_last =
        static_cast<std::int64_t>(m.x(t - 1)) - static_cast<std::int64_t>(t - 1);
    // X_i - i = (i - cx) (cos - 1) + r_x on the straight line.
    for (std::int64_t level = x_first; level > x_last; --level) {
        const std::uint64_t cut = first_failing(
            static_cast<double>(level), m.rx, path.x_per_level, m.cx, o, t,
            [&](std::uint64_t i) {
                return m.x(i) >= static_cast<double>(level + static_cast<std::int64_t>(i));
            });
        std::uint64_t at = n;
        while (at > 0 && cuts[at - 1] > cut) {
            cuts[at] = cuts[at - 1];
            --at;
        }
        if (at > 0 && cuts[at - 1] == cut) {
            std::copy(cuts + at + 1, cuts + n + 1, cuts + at);  // already a cut: undo the shift
            continue;
        }
        cuts[at] = cut;
        ++n;
    }
    return n;
}

#ifdef KESTRINE_ROTATE_QUADS
// The runs of one span, cut at cuts[0 .. n] (cuts[n] = t), in quads.
//
// Every run is written as the same number of quads, enough for the
// longest: the loop's branches then repeat from run to run. Columns past a
// run's end are written over by the runs after it, or by the fill past t
// (rows_into writes it after the span); their lanes read the tables within
// the row and the source within its samples, and are never kept. A run
// whose quads would leave the row, or read past the source's last sample,
// is written exactly instead.
__attribute__((target("avx"))) void padded_runs(double* row, std::uint64_t o,
                                                const std::uint64_t* cuts, std::uint64_t n,
                                                const RowMapping& m, const double* src,
                                                std::uint64_t w, std::uint64_t samples) {
    std::uint64_t longest = cuts[0] - o;
    for (std::uint64_t s = 1; s <= n; ++s) longest = std::max(longest, cuts[s] - cuts[s - 1]);
    const std::uint64_t padded = (longest + 3) & ~std::uint64_t{3};
    std::uint64_t k = o;
    for (std::uint64_t s = 0; s <= n; ++s) {
        const std::uint64_t c0 = static_cast<std::uint64_t>(m.x(k));
        const std::uint64_t w0 = static_cast<std::uint64_t>(m.y(k));
        const double* r0 = src + c0 + w * w0;
        // A full run takes the common count; a short one (the row's first
        // or last, or one cut by X) its own multiple of four.
        const std::uint64_t length = cuts[s] - k;
        const std::uint64_t count = length + 4 > padded ? padded : (length + 3) & ~std::uint64_t{3};
        // The quads read up to count + 1 samples from r0 + w onwards.
        if (k + count <= w && (c0 + w * (w0 + 1)) + count + 1 <= samples) {
            run_quads(row + k, r0, r0 + w, m.a + k, m.b + k, m.rx, m.ry, m.cx, m.cy,
                      static_cast<double>(c0), static_cast<double>(w0), count);
        } else {
            emit_run(row, k, length, m, src, w, true);
        }
        k = cuts[s];
    }
}
#endif

void run_span(double* row, std::uint64_t o, std::uint64_t t, const RowMapping& m,
              const double* src, std::uint64_t w, std::uint64_t samples, const RunPath& path,
              std::uint64_t* cuts, bool quads) {
    if (o >= t) return;
    const std::uint64_t n = run_cuts(o, t, m, path, cuts);
    cuts[n] = t;
#ifdef KESTRINE_ROTATE_QUADS
    if (quads) {
        padded_runs(row, o, cuts, n, m, src, w, samples);
        return;
    }
#endif
    std::uint64_t k = o;
    for (std::uint64_t s = 0; s <= n; ++s) {
        emit_run(row, k, cuts[s] - k, m, src, w, quads);
        k = cuts[s];
    }
}

}  // namespace

LumaRaster rotate_raster(const LumaRaster& source, double angle_degrees, double fill) {
    if (std::fabs(angle_degrees) < 1e-9) return source;
    LumaRaster out;
    rotate_raster_into(source, angle_degrees, fill, out);
    return out;
}

void rotate_raster_into(const LumaRaster& source, double angle_degrees, double fill,
                        LumaRaster& out) {
    if (std::fabs(angle_degrees) < 1e-9) {
        out.samples.assign(source.samples.begin(), source.samples.end());
        out.width = source.width;
        out.height = source.height;
        return;
    }
    const RasterRotation rotation(source, angle_degrees, fill);
    out.width = source.width;
    out.height = source.height;
    if (!rotation.maps()) {
        out.samples.assign(source.width * source.height, fill);
        return;
    }
    // Every row is written whole (fill, span, fill).
    if (out.samples.size() != source.width * source.height) {
        out.samples.resize(source.width * source.height);
    }
    rotation.rows_into(0, source.height, out.samples.data());
}

RasterRotation::RasterRotation(const LumaRaster& source, double angle_degrees, double fill)
    : source_(&source), fill_(fill) {
    if (std::fabs(angle_degrees) < 1e-9) {
        mode_ = Mode::copy;
        return;
    }
    check_raster_shape(source);
    const std::uint64_t w = source.width;
    const std::uint64_t h = source.height;
    if (!std::isfinite(angle_degrees) || w < 2 || h < 2) {
        mode_ = Mode::fill;
        return;
    }
    mode_ = Mode::rotate;

    const double rad = deg_to_rad(angle_degrees);
    sin_ = std::sin(rad);
    cos_ = std::cos(rad);
    cx_ = static_cast<double>(w - 1) * 0.5;
    cy_ = static_cast<double>(h - 1) * 0.5;

    // The column terms are the same for every row: computed once per
    // rotation.
    table_.resize(2 * w);
    double* a = table_.data();
    double* b = table_.data() + w;
    for (std::uint64_t i = 0; i < w; ++i) {
        const double dx = static_cast<double>(i) - cx_;
        a[i] = dx * cos_;
        b[i] = dx * -sin_;
    }
    // X and Y are monotone along a row (one product by a constant, then two
    // additions of row constants), so the valid columns form one run: the
    // columns ahead of it are a prefix, those past it a suffix.
    x_rising_ = a[0] <= a[w - 1];
    y_rising_ = b[0] <= b[w - 1];

    // 7.105427357601002e-15 is 2^-47.
    use_runs_ = cos_ > 0.0 &&
                cos_ < 1.0 - 7.105427357601002e-15 * static_cast<double>(std::max(w, h)) &&
                std::fabs(sin_) <= 0.125;
}

void RasterRotation::rows_into(std::uint64_t j0, std::uint64_t j1, double* out) const {
    const std::uint64_t w = source_->width;
    if (mode_ == Mode::copy) {
        const double* from = source_->samples.data() + j0 * w;
        std::copy(from, from + (j1 - j0) * w, out);
        return;
    }
    if (mode_ == Mode::fill) {
        std::fill(out, out + (j1 - j0) * w, fill_);
        return;
    }
    const double* a = table_.data();
    const double* b = table_.data() + w;
    const double last_x = static_cast<double>(w - 1);
    const double last_y = static_cast<double>(source_->height - 1);
    const RunPath path{1.0 / (cos_ - 1.0), 1.0 / -sin_, sin_ > 0.0};
    // Room for the run path's cuts of one row; never read before written.
    const auto cuts = std::make_unique_for_overwrite<std::uint64_t[]>(use_runs_ ? w + 1 : 0);

    // Rows are independent; the order only decides how the source is
    // streamed. On the run path consecutive output rows read neighbouring
    // stretches of each source row, 1 / |sin| columns apart, and the caches
    // follow them far better when they advance to the right: with Y rising
    // along a row (sin < 0) that takes the rows bottom-up (measured: three
    // times faster at -4.75 degrees than top-down).
    const bool bottom_up = use_runs_ && sin_ < 0.0;

    const double* src = source_->samples.data();
    const bool quads = quads_in_use();
    std::uint64_t o_guess = 0;
    std::uint64_t t_guess = w;
    for (std::uint64_t n = j0; n < j1; ++n) {
        const std::uint64_t j = bottom_up ? j1 - 1 - (n - j0) : n;
        const double dy = static_cast<double>(j) - cy_;
        const RowMapping m{a, b, sin_ * dy, cos_ * dy, cx_, cy_};
        auto ahead = [&](std::uint64_t i) {
            const double x = m.x(i);
            const double y = m.y(i);
            return (x_rising_ ? x < 0.0 : x >= last_x) || (y_rising_ ? y < 0.0 : y >= last_y);
        };
        auto not_past = [&](std::uint64_t i) {
            const double x = m.x(i);
            const double y = m.y(i);
            return !((x_rising_ ? x >= last_x : x < 0.0) || (y_rising_ ? y >= last_y : y < 0.0));
        };
        const std::uint64_t o = partition_point_near(o_guess, w, ahead);
        const std::uint64_t t = std::max(o, partition_point_near(t_guess, w, not_past));
        o_guess = o;
        t_guess = t;

        double* row = out + (j - j0) * w;
        std::fill(row, row + o, fill_);
        // The run path may write past t: the fill after it comes second.
        if (use_runs_) {
            run_span(row, o, t, m, src, w, source_->samples.size(), path, cuts.get(), quads);
        } else {
            plain_span(row, o, t, m, src, w);
        }
        std::fill(row + t, row + w, fill_);
    }
}

}  // namespace kestrine
