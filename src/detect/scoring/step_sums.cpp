#include "detect/scoring/step_sums.hpp"

#include "detect/io/luma_pixel.hpp"
#include "fault.hpp"
#include "processor_lanes.hpp"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <string>
#include <utility>

namespace kestrine {

namespace {

// Adds the horizontal steps of one row into the column accumulators. The
// accumulators are independent of each other, so all columns advance in one
// pass over the row while each still receives its rows in ascending order.
void add_column_steps(double* columns, const double* row, std::uint64_t x0, std::uint64_t x1) {
    for (std::uint64_t x = x0; x < x1; ++x) columns[x] += row[x] - row[x - 1];
}

// Rows are taken eight at a time (a block): lines l[0] .. l[8] are the row
// before the block and its eight rows. A row's sum is one chain of dependent
// additions, so eight chains side by side keep the adder busy while each
// still adds its own steps in column order; the column accumulators take
// the block's rows in row order within one pass over the columns.
constexpr std::uint64_t kBlock = 8;

// Two doubles operated on lane by lane, each lane with the scalar
// operations: two column accumulators advance at once.
typedef double Pair __attribute__((vector_size(16)));

inline Pair load_pair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// The column steps of the eight rows l[1] .. l[8] (l[0] unused) added into
// columns [1, w), each column taking the rows in order; two columns at a
// time.
void block_column_steps_pairs(double* columns, const double* const* l, std::uint64_t w) {
    std::uint64_t x = 1;
    for (; x + 2 <= w; x += 2) {
        Pair s = load_pair(columns + x);
#pragma GCC unroll 8
        for (std::uint64_t i = 1; i <= kBlock; ++i) s += load_pair(l[i] + x) - load_pair(l[i] + x - 1);
        store_pair(columns + x, s);
    }
    for (; x < w; ++x) {
        double s = columns[x];
        for (std::uint64_t i = 1; i <= kBlock; ++i) s += l[i][x] - l[i][x - 1];
        columns[x] = s;
    }
}

// The row sums of the eight rows l[1] .. l[8] against the row before each,
// over the columns [x0, x1): eight chains side by side, each in column order.
void block_row_steps(double* rows, const double* const* l, std::uint64_t x0, std::uint64_t x1) {
    double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0, r4 = 0.0, r5 = 0.0, r6 = 0.0, r7 = 0.0;
    for (std::uint64_t x = x0; x < x1; ++x) {
        r0 += l[1][x] - l[0][x];
        r1 += l[2][x] - l[1][x];
        r2 += l[3][x] - l[2][x];
        r3 += l[4][x] - l[3][x];
        r4 += l[5][x] - l[4][x];
        r5 += l[6][x] - l[5][x];
        r6 += l[7][x] - l[6][x];
        r7 += l[8][x] - l[7][x];
    }
    rows[0] = r0;
    rows[1] = r1;
    rows[2] = r2;
    rows[3] = r3;
    rows[4] = r4;
    rows[5] = r5;
    rows[6] = r6;
    rows[7] = r7;
}

// One block in two passes over the columns: the eight row chains in
// scalars, then the columns in pairs.
void block_steps_pairs(double* columns, double* rows, const double* const* l, std::uint64_t w) {
    block_row_steps(rows, l, 0, w);
    block_column_steps_pairs(columns, l, w);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRINE_STEP_QUADS 1

// The block's row sums r[i] (of row y + i) and its column sums over the
// columns [x0, x1), continuing from what r and columns hold; x0 >= 1.
void add_block_steps(double* columns, double* r, const double* const* l, std::uint64_t x0,
                     std::uint64_t x1) {
    for (std::uint64_t x = x0; x < x1; ++x) {
        double s = columns[x];
        for (std::uint64_t i = 0; i < kBlock; ++i) {
            r[i] += l[i + 1][x] - l[i][x];
            s += l[i + 1][x] - l[i + 1][x - 1];
        }
        columns[x] = s;
    }
}

// block_column_steps_pairs four columns at a time over [1, x) for the
// largest x = 1 + 4k <= w: returns x.
__attribute__((target("avx"))) std::uint64_t block_column_steps_quads(double* columns,
                                                                     const double* const* l,
                                                                     std::uint64_t w) {
    std::uint64_t x = 1;
    for (; x + 4 <= w; x += 4) {
        __m256d s = _mm256_loadu_pd(columns + x);
#pragma GCC unroll 8
        for (std::uint64_t i = 1; i <= kBlock; ++i) {
            s = _mm256_add_pd(s, _mm256_sub_pd(_mm256_loadu_pd(l[i] + x),
                                               _mm256_loadu_pd(l[i] + x - 1)));
        }
        _mm256_storeu_pd(columns + x, s);
    }
    return x;
}

// One block in a single pass over the columns [1, x) for the largest
// x = 1 + 4k <= w, four columns at a time (AVX, chosen at run time so that
// the build stays generic): returns x. The row chains continue from r;
// rows y .. y + 3 and y + 4 .. y + 7 each share one four-lane accumulator,
// fed the block's steps transposed so that every lane still adds its own
// row's steps in column order. Written out with intrinsics: a helper
// without the target attribute could not take the four-lane type in
// registers.
__attribute__((target("avx"))) std::uint64_t block_steps_quads(double* columns, double* r,
                                                              const double* const* l,
                                                              std::uint64_t w) {
    __m256d low = _mm256_loadu_pd(r);
    __m256d high = _mm256_loadu_pd(r + 4);
    std::uint64_t x = 1;
    for (; x + 4 <= w; x += 4) {
        __m256d line[kBlock + 1];
#pragma GCC unroll 9
        for (std::uint64_t i = 0; i <= kBlock; ++i) line[i] = _mm256_loadu_pd(l[i] + x);
        __m256d s = _mm256_loadu_pd(columns + x);
#pragma GCC unroll 8
        for (std::uint64_t i = 1; i <= kBlock; ++i) {
            s = _mm256_add_pd(s, _mm256_sub_pd(line[i], _mm256_loadu_pd(l[i] + x - 1)));
        }
        _mm256_storeu_pd(columns + x, s);
#pragma GCC unroll 2
        for (std::uint64_t half = 0; half < 2; ++half) {
            const __m256d* v = line + 4 * half;
            // d_i: the steps of row i at the four columns. The unpacks and
            // permutes transpose them: each permute gathers one column's
            // steps of the four rows, and the columns go in in order.
            const __m256d d0 = _mm256_sub_pd(v[1], v[0]);
            const __m256d d1 = _mm256_sub_pd(v[2], v[1]);
            const __m256d d2 = _mm256_sub_pd(v[3], v[2]);
            const __m256d d3 = _mm256_sub_pd(v[4], v[3]);
            const __m256d e0 = _mm256_unpacklo_pd(d0, d1);
            const __m256d e1 = _mm256_unpackhi_pd(d0, d1);
            const __m256d e2 = _mm256_unpacklo_pd(d2, d3);
            const __m256d e3 = _mm256_unpackhi_pd(d2, d3);
            __m256d acc = half == 0 ? low : high;
            acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(e0, e2, 0x20));
            acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(e1, e3, 0x20));
            acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(e0, e2, 0x31));
            acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(e1, e3, 0x31));
            (half == 0 ? low : high) = acc;
        }
    }
    _mm256_storeu_pd(r, low);
    _mm256_storeu_pd(r + 4, high);
    return x;
}
#endif

// One block: rows[i] of row y + i, columns advanced by the block's rows.
// `quads`: whether the four lanes run.
void block_steps(double* columns, double* rows, const double* const* l, std::uint64_t w,
                 [[maybe_unused]] bool quads) {
#ifdef KESTRINE_STEP_QUADS
    if (quads) {
        // Column 0 starts each row chain (the raster is at least one
        // column wide); it has no column step.
        double r[kBlock];
        for (std::uint64_t i = 0; i < kBlock; ++i) {
            r[i] = 0.0;
            r[i] += l[i + 1][0] - l[i][0];
        }
        const std::uint64_t x = block_steps_quads(columns, r, l, w);
        add_block_steps(columns, r, l, x, w);
        for (std::uint64_t i = 0; i < kBlock; ++i) rows[i] = r[i];
        return;
    }
#endif
    block_steps_pairs(columns, rows, l, w);
}

}  // namespace

StepSumsBuilder::StepSumsBuilder(const double* first_row, std::uint64_t width, std::uint64_t height)
    : width_(width), next_(1), sums_{std::vector<double>(height, 0.0), std::vector<double>(width, 0.0)} {
    add_column_steps(sums_.columns.data(), first_row, 1, width);
}

void StepSumsBuilder::add_rows(const double* rows, std::uint64_t count) {
    const std::uint64_t w = width_;
    const std::uint64_t h = sums_.rows.size();
    if (count > h - next_) fault("step sums given " + std::to_string(count) + " rows past row " +
                                 std::to_string(next_) + " of a raster " + std::to_string(h) + " high");
    double* columns = sums_.columns.data();
    double* row_sums = sums_.rows.data();
    // cur(k) is row next_ + k; cur(-1), the row before, sits just ahead.
    const double* cur = rows;
    const bool quads = quads_in_use();
    std::uint64_t k = 0;
    for (; k + kBlock <= count; k += kBlock) {
        const double* l[kBlock + 1];
        for (std::uint64_t i = 0; i <= kBlock; ++i) l[i] = cur + w * k - w + w * i;
        block_steps(columns, row_sums + next_ + k, l, w, quads);
    }
    for (; k < count; ++k) {
        const double* here = cur + w * k;
        const double* prev = here - w;
        double sum = 0.0;
        for (std::uint64_t x = 0; x < w; ++x) sum += here[x] - prev[x];
        row_sums[next_ + k] = sum;
        add_column_steps(columns, here, 1, w);
    }
    next_ += count;
}

StepSums StepSumsBuilder::take() && { return std::move(sums_); }

StepSums step_sums(const LumaRaster& raster) {
    check_raster_shape(raster);
    const double* v = raster.samples.data();
    StepSumsBuilder builder(v, raster.width, raster.height);
    builder.add_rows(v + raster.width, raster.height - 1);
    return std::move(builder).take();
}

std::vector<double> row_step_sums(const LumaRaster& raster, std::uint64_t x0, std::uint64_t x1) {
    check_raster_shape(raster);
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    if (x0 > x1 || x1 > w) fault("row step sums over columns " + std::to_string(x0) + ".." + std::to_string(x1) +
                                 " of a raster " + std::to_string(w) + " wide");
    const double* v = raster.samples.data();
    std::vector<double> rows(h, 0.0);
    std::uint64_t y = 1;
    for (; y + kBlock <= h; y += kBlock) {
        const double* l[kBlock + 1];
        for (std::uint64_t i = 0; i <= kBlock; ++i) l[i] = v + w * (y - 1 + i);
        block_row_steps(rows.data() + y, l, x0, x1);
    }
    for (; y < h; ++y) {
        const double* cur = v + w * y;
        const double* prev = cur - w;
        double sum = 0.0;
        for (std::uint64_t x = x0; x < x1; ++x) sum += cur[x] - prev[x];
        rows[y] = sum;
    }
    return rows;
}

std::vector<double> column_step_sums(const LumaRaster& raster, std::uint64_t y0, std::uint64_t y1) {
    check_raster_shape(raster);
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    if (y0 > y1 || y1 > h) fault("column step sums over rows " + std::to_string(y0) + ".." + std::to_string(y1) +
                                 " of a raster " + std::to_string(h) + " high");
    const double* v = raster.samples.data();
    std::vector<double> columns(w, 0.0);
    [[maybe_unused]] const bool quads = quads_in_use();
    std::uint64_t y = y0;
    for (; y + kBlock <= y1; y += kBlock) {
        // l[0] is not read: only the rows' own column steps count.
        const double* l[kBlock + 1] = {nullptr};
        for (std::uint64_t i = 1; i <= kBlock; ++i) l[i] = v + w * (y - 1 + i);
        std::uint64_t x = 1;
#ifdef KESTRINE_STEP_QUADS
        if (quads) x = block_column_steps_quads(columns.data(), l, w);
#endif
        if (x == 1) {
            block_column_steps_pairs(columns.data(), l, w);
        } else {
            for (std::uint64_t i = 1; i <= kBlock; ++i) add_column_steps(columns.data(), l[i], x, w);
        }
    }
    for (; y < y1; ++y) add_column_steps(columns.data(), v + w * y, 1, w);
    return columns;
}

void to_mean_magnitudes(std::vector<double>& sums, std::uint64_t count) {
    const double c = static_cast<double>(count);
    for (double& s : sums) s = std::fabs(s) / c;
}

}  // namespace kestrine
