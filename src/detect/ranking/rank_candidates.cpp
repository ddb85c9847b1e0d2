#include "detect/ranking/rank_candidates.hpp"

#include "detect/ranking/aspect_fit_cache.hpp"
#include "detect/ranking/line_pairs.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {

namespace {

constexpr std::size_t kFrameCandidateCount = 1000;

[[noreturn]] void index_fault(std::size_t len, std::uint64_t index) {
    fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
          std::to_string(index));
}

// Lines come from the same profiles, so a line beyond its profile is a broken
// caller, not a rectangle to skip.
double profile_at(const std::vector<double>& profile, std::uint64_t index) {
    if (index >= profile.size()) [[unlikely]]
        index_fault(profile.size(), index);
    return profile[index];
}

// How far the midpoint of a and b lies from the middle of dim, relative to
// half of dim, squared.
double centre_offset_squared(std::uint64_t a, std::uint64_t b, std::uint64_t dim) {
    const double half = static_cast<double>(dim) / 2.0;
    const double d = std::fabs(static_cast<double>(a + b) / 2.0 - half) / std::max(half, 1.0);
    return d * d;
}

double centre_term(double dy2, double dx2) {
    return std::clamp(1.0 - std::sqrt(dy2 + dx2) / 0.85, 0.0, 1.0);
}

double area_term(double fraction, double area_norm) {
    if (fraction >= 0.15 && fraction <= 0.995) {
        return 0.1 * std::clamp(fraction / area_norm, 0.0, 1.0);
    }
    return 0.0;
}

std::uint16_t edge_position(std::uint64_t line) {
    return saturate_cast<std::uint16_t>(static_cast<double>(line));
}

// One row pair with what every rectangle on it reads.
struct SortedRowPair {
    std::uint64_t height;
    std::uint64_t index;  // in the unsorted pair list: the low part of a rectangle's id
    double top_value;
    double bottom_value;
    double dy2;
};

// The row pairs in a stable counting sort by height, so that the pairs of any
// range of heights are one contiguous run found by two index reads.
struct RowPairTable {
    std::vector<LinePair> pairs;  // in the order of line_pairs_in_range
    std::vector<SortedRowPair> sorted;
    // first[h]: index of the first sorted pair of height >= h, for h in
    // 0 ..= limit; first[limit] is the number of pairs.
    std::vector<std::size_t> first;
    std::uint64_t limit = 0;  // H + 1

    // The sorted pairs of height in [lo, hi), both clamped to H + 1.
    std::pair<std::size_t, std::size_t> heights(std::uint64_t lo, std::uint64_t hi) const {
        lo = std::min(lo, limit);
        hi = std::min(hi, limit);
        if (lo >= hi) return {0, 0};
        return {first[lo], first[hi]};
    }
};

RowPairTable sort_row_pairs(const GradientProfiles& profiles, std::uint64_t height) {
    RowPairTable t;
    t.pairs = line_pairs_in_range(profiles.row_lines, height);
    t.limit = height + 1;
    // No pair is taller than H: its gap is at most 0.995 * H.
    t.first.assign(height + 2, 0);
    for (const LinePair& p : t.pairs) ++t.first[p.gap() + 1];
    for (std::uint64_t h = 1; h <= t.limit; ++h) t.first[h] += t.first[h - 1];

    std::vector<std::size_t> next(t.first.begin(), t.first.end() - 1);
    t.sorted.resize(t.pairs.size());
    for (std::size_t i = 0; i < t.pairs.size(); ++i) {
        const LinePair& p = t.pairs[i];
        t.sorted[next[p.gap()]++] = {p.gap(), i, profile_at(profiles.row_profile, p.first),
                                     profile_at(profiles.row_profile, p.second),
                                     centre_offset_squared(p.first, p.second, height)};
    }
    return t;
}

// What every rectangle on one column pair reads.
struct ColumnPairTerms {
    std::uint64_t width;
    double colsum;
    double dx2;
    std::uint64_t min_height;  // so that width * height >= 0.15 * W * H
};

ColumnPairTerms column_terms(const LinePair& p, const GradientProfiles& profiles,
                             std::uint64_t width, std::uint64_t height) {
    const std::uint64_t w = p.gap();
    const double colsum = profile_at(profiles.column_profile, p.first) +
                          profile_at(profiles.column_profile, p.second);
    // A zero width (repeated lines in a raster under 4 pixels wide) reaches
    // no area; its cache cell is empty anyway.
    const std::uint64_t min_height = w == 0 ? std::numeric_limits<std::uint64_t>::max()
                                            : (3 * width * height + 20 * w - 1) / (20 * w);
    return {w, colsum, centre_offset_squared(p.first, p.second, width), min_height};
}

// A scored rectangle, its score held as its IEEE total-order key: the
// selection and the sort compare keys many times per entry.
struct Scored {
    std::int64_t key;
    std::uint64_t id;  // column pair * row pair count + row pair
};

// The inverse of total_order_key (the transform is its own inverse).
double score_of_key(std::int64_t key) {
    return std::bit_cast<double>(key ^ static_cast<std::int64_t>(
                                           static_cast<std::uint64_t>(key >> 63) >> 1));
}

// Best first: higher score under the IEEE total order, then the lower id.
// Ids are unique, so this is a total order and the kept set is determined.
// A function object, so that the selection and the sort inline it.
struct RanksBefore {
    bool operator()(const Scored& a, const Scored& b) const {
        return a.key != b.key ? a.key > b.key : a.id < b.id;
    }
};

// The K best scores seen so far. Entries collect in a buffer of 2K; when it
// fills, a selection keeps the K best and raises the cutoff to the K-th, so
// the work per rectangle stays constant and only the final K are sorted. A
// score below the cutoff cannot enter the K best (K better ones exist); a
// score equal to it is still taken, the id decides.
class BestScores {
public:
    explicit BestScores(std::size_t k)
        : k_(k),
          capacity_(k > std::numeric_limits<std::size_t>::max() / 2
                        ? std::numeric_limits<std::size_t>::max()
                        : 2 * k) {
        if (k == 0) fault("a ranking keeps at least one rectangle");
        entries_.reserve(std::min<std::size_t>(capacity_, 4096));
    }

    double cutoff() const { return cutoff_; }

    void offer(double score, std::uint64_t id) {
        if (cutoff_ > score) return;
        entries_.push_back({total_order_key(score), id});
        if (entries_.size() == capacity_) {
            keep_best();
            cutoff_ = score_of_key(entries_.back().key);
        }
    }

    // The K best (or all, when fewer), best first.
    const std::vector<Scored>& finish() {
        if (entries_.size() > k_) keep_best();
        std::sort(entries_.begin(), entries_.end(), RanksBefore{});
        return entries_;
    }

private:
    void keep_best() {
        std::nth_element(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(k_ - 1),
                         entries_.end(), RanksBefore{});
        entries_.resize(k_);
    }

    std::size_t k_;
    std::size_t capacity_;
    double cutoff_ = -std::numeric_limits<double>::infinity();
    std::vector<Scored> entries_;
};

RankedList to_ranked_list(const std::vector<Scored>& best, const std::vector<LinePair>& columns,
                          const RowPairTable& rows, std::uint64_t considered) {
    RankedList out;
    out.considered = considered;
    out.rects.reserve(best.size());
    const std::uint64_t row_count = rows.pairs.size();
    for (const Scored& s : best) {
        const LinePair& col = columns[s.id / row_count];
        const LinePair& row = rows.pairs[s.id % row_count];
        out.rects.push_back({edge_position(col.first), edge_position(row.first),
                             edge_position(col.second), edge_position(row.second)});
    }
    return out;
}

// The rectangles shared by every format ranked on one raster: the row pairs,
// the column pairs with the terms their rectangles read, and the bound on the
// edge term that lets a format skip hopeless heights.
//
// A rectangle can enter the ranking only when cutoff <= base + lift -
// penalty, with base = 0.5 * fit + 0.3 * edge and lift the most that the
// centre and area terms add on its column pair. The edge of any rectangle of
// a column pair is at most its value for the largest top and the largest
// bottom value (the same operations on larger operands, and rounding is
// monotonic), so the rectangle needs fit >= 2 * (cutoff + penalty - lift -
// 0.3 * edge bound), less a margin of 1e-9 that covers the rounding
// of both sides many times. fit_height_windows turns that need into the
// heights worth reading: the fit cache is far larger than the processor
// caches, and reading it is most of the ranking's time. This holds only while
// every score is a finite number: with a value that is not finite, a penalty
// beyond [-1, 1] or a scale not above 0, nothing is skipped.
struct FrameEnumeration {
    FrameEnumeration(std::uint64_t width, std::uint64_t height, const GradientProfiles& profiles)
        : rows(sort_row_pairs(profiles, height)),
          denom(4.0 * profiles.scale),
          raster_area(static_cast<double>(width * height)) {
        if (rows.pairs.empty()) return;
        columns = line_pairs_in_range(profiles.column_lines, width);
        terms.reserve(columns.size());
        for (const LinePair& p : columns) {
            terms.push_back(column_terms(p, profiles, width, height));
        }
        prunable = std::isfinite(denom) && denom > 0.0;
        for (const SortedRowPair& row : rows.sorted) {
            prunable = prunable && std::isfinite(row.top_value) && row.top_value >= 0.0 &&
                       std::isfinite(row.bottom_value) && row.bottom_value >= 0.0;
            top_max = std::max(top_max, row.top_value);
            bottom_max = std::max(bottom_max, row.bottom_value);
            dy2_min = std::min(dy2_min, row.dy2);
        }
        height_max = rows.sorted.back().height;

        // The column pairs with the strongest edges and the most central
        // position first: their rectangles raise the cutoff early, so that
        // the later pairs skip more. The kept set does not depend on the
        // order.
        std::vector<std::pair<std::int64_t, std::size_t>> keyed;
        keyed.reserve(terms.size());
        for (std::size_t c = 0; c < terms.size(); ++c) {
            const double promise =
                0.3 * ((top_max + terms[c].colsum + bottom_max) / denom) +
                0.1 * centre_term(dy2_min, terms[c].dx2);
            keyed.emplace_back(-total_order_key(promise), c);
        }
        std::sort(keyed.begin(), keyed.end());
        order.reserve(keyed.size());
        for (const auto& [key, c] : keyed) order.push_back(c);
    }

    // Fills `out` with the height windows of a column pair at the given
    // cutoff and lift and says so; false when every height must be visited.
    bool windows(const ColumnPairTerms& col, double cutoff, double penalty, double lift,
                 std::span<const double> ratios, std::vector<HeightWindow>& out) const {
        if (!prunable || !std::isfinite(col.colsum) || !(std::fabs(penalty) <= 1.0)) return false;
        const double edge_bound =
            std::clamp((top_max + col.colsum + bottom_max) / denom, 0.0, 1.0);
        const double least = 2.0 * (cutoff + penalty - lift - 0.3 * edge_bound) - 1e-9;
        // Every stored fit exceeds 0.05: a lower need skips nothing.
        if (!(least > 0.05)) return false;
        fit_height_windows(ratios, col.width, least, out);
        return true;
    }

    RowPairTable rows;
    std::vector<LinePair> columns;
    std::vector<ColumnPairTerms> terms;  // per column pair
    std::vector<std::size_t> order;      // the column pairs in visiting order
    double denom;
    double raster_area;
    bool prunable = false;
    double top_max = 0.0;
    double bottom_max = 0.0;
    double dy2_min = std::numeric_limits<double>::infinity();
    std::uint64_t height_max = 0;
};

// Offers every rectangle of the enumeration that has a stored fit in
// `cache`, reaches the minimum area and can pass the cutoff; returns how many
// had a fit and the area.
std::uint64_t rank_into(BestScores& best, const FrameEnumeration& e, const FormatFitCache& cache,
                        double area_norm, double penalty) {
    const RowPairTable& rows = e.rows;
    const std::uint64_t row_count = rows.pairs.size();
    const double denom = e.denom;
    std::vector<HeightWindow> windows;
    std::uint64_t considered = 0;

    for (const std::size_t c : e.order) {
        const ColumnPairTerms& col = e.terms[c];
        const std::uint64_t id_base = c * row_count;
        // What the centre and area terms add at most on this column pair: the
        // centre term of its most central row pair and the area term of its
        // tallest, each at most 0.1. Rounding is monotonic, so the cutoff
        // test below never skips a rectangle whose score reaches the cutoff.
        const double centre_cap = 0.1 * centre_term(e.dy2_min, col.dx2);
        const double area_cap =
            0.1 * std::clamp(static_cast<double>(e.height_max * col.width) / e.raster_area /
                                 area_norm,
                             0.0, 1.0);
        const bool pruned = e.windows(col, best.cutoff(), penalty, centre_cap + area_cap,
                                      cache.ratios(), windows);
        const auto visit = [&](const FitRange& run, std::size_t from, std::size_t to) {
            for (std::size_t s = from; s < to; ++s) {
                const SortedRowPair& row = rows.sorted[s];
                const double fit = run.values[row.height - run.start];
                const double edge =
                    std::clamp((row.top_value + col.colsum + row.bottom_value) / denom, 0.0, 1.0);
                const double base = 0.5 * fit + 0.3 * edge;
                // Skip the square root once the rectangle cannot reach the
                // cutoff.
                if (best.cutoff() > base + centre_cap + area_cap - penalty) continue;
                const double fraction =
                    static_cast<double>(row.height * col.width) / e.raster_area;
                const double area = area_term(fraction, area_norm);
                const double centre = centre_term(row.dy2, col.dx2);
                const double score = 0.1 * centre + base + area - penalty;
                best.offer(score, id_base + row.index);
            }
        };
        for (const FitRange& run : cache.cell(col.width)) {
            const std::uint64_t low = std::max(col.min_height, run.start);
            const std::uint64_t end = run.start + run.values.size();
            const auto [from, to] = rows.heights(low, end);
            considered += to - from;
            if (!pruned) {
                visit(run, from, to);
                continue;
            }
            for (const HeightWindow& w : windows) {
                const auto [a, b] =
                    rows.heights(std::max(low, w.low), std::min(end, add_sat(w.high, 1)));
                visit(run, a, b);
            }
        }
    }
    return considered;
}

}  // namespace

RankedList rank_format_candidates(std::uint64_t width, std::uint64_t height,
                                  const GradientProfiles& profiles, const FormatSpec& spec,
                                  std::size_t k, double penalty) {
    BestScores best(k);
    const std::shared_ptr<const FormatFitCache> cache = format_fit_cache(spec);
    const FrameEnumeration e(width, height, profiles);
    if (e.rows.pairs.empty()) return {};
    const std::uint64_t considered = rank_into(best, e, *cache, spec.area_norm, penalty);
    return to_ranked_list(best.finish(), e.columns, e.rows, considered);
}

std::array<RankedList, 5> rank_frame_candidates(std::uint64_t width, std::uint64_t height,
                                                const GradientProfiles& profiles,
                                                std::span<const FormatSpec, 5> specs) {
    const std::vector<std::shared_ptr<const FormatFitCache>> caches = format_fit_cache(specs);
    const FrameEnumeration e(width, height, profiles);
    if (e.rows.pairs.empty()) return {};
    // One format after the other: each reads only its own fit cache, which
    // then stays in the processor caches for the whole format.
    std::array<RankedList, 5> out;
    for (std::size_t f = 0; f < specs.size(); ++f) {
        BestScores best(kFrameCandidateCount);
        const std::uint64_t considered = rank_into(best, e, *caches[f], specs[f].area_norm, 0.0);
        out[f] = to_ranked_list(best.finish(), e.columns, e.rows, considered);
    }
    return out;
}

}  // namespace kestrine
