#include "detect/ranking/rank_candidates.hpp"

#include "detect/ranking/aspect_fit_cache.hpp"
#include "detect/ranking/line_pairs.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrine {

void PrintTo(const RankedRect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

struct Lcg {
    std::uint64_t state;
    std::uint64_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    }
    double unit() { return static_cast<double>(next()) / 2147483648.0; }
};

// `count` distinct lines in [low, dim - 3], ascending, as the peak picker
// would give them.
std::vector<std::uint64_t> random_lines(Lcg& rng, std::uint64_t dim, std::size_t count,
                                        std::uint64_t low = 2) {
    std::vector<std::uint64_t> lines;
    while (lines.size() < count) {
        const std::uint64_t p = low + rng.next() % (dim - 2 - low);
        if (std::find(lines.begin(), lines.end(), p) == lines.end()) lines.push_back(p);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<double> random_profile(Lcg& rng, std::uint64_t n) {
    std::vector<double> p(n);
    for (double& v : p) v = 0.03 * rng.unit();
    return p;
}

// Lines mirrored about the middle and a flat profile: mirrored rectangles
// score the same to the last bit, so many scores tie.
std::vector<std::uint64_t> mirrored_lines(std::uint64_t dim, std::uint64_t step,
                                          std::size_t pairs) {
    std::vector<std::uint64_t> lines;
    for (std::size_t i = 1; i <= pairs; ++i) {
        lines.push_back(dim / 2 - i * step);
        lines.push_back(dim - dim / 2 + i * step);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

GradientProfiles random_profiles(std::uint64_t w, std::uint64_t h, std::uint64_t seed,
                                 std::size_t column_lines, std::size_t row_lines) {
    Lcg rng{seed};
    GradientProfiles p;
    p.row_profile = random_profile(rng, h);
    p.column_profile = random_profile(rng, w);
    p.column_lines = random_lines(rng, w, column_lines);
    p.row_lines = random_lines(rng, h, row_lines);
    p.scale = 0.02;  // some edges clamp at 1
    return p;
}

GradientProfiles flat_profiles(std::uint64_t w, std::uint64_t h, std::vector<std::uint64_t> columns,
                               std::vector<std::uint64_t> rows) {
    GradientProfiles p;
    p.row_profile.assign(h, 0.01);
    p.column_profile.assign(w, 0.01);
    p.column_lines = std::move(columns);
    p.row_lines = std::move(rows);
    p.scale = 1.0;
    return p;
}

// Every rectangle scored one by one and sorted whole: what the ranking must
// return without its height runs, minimum height, pruning and buffer cuts.
RankedList rank_every_rectangle(std::uint64_t w, std::uint64_t h, const GradientProfiles& p,
                                const FormatSpec& spec, std::size_t k, double penalty) {
    const auto cache = format_fit_cache(spec);
    const std::vector<LinePair> columns = line_pairs_in_range(p.column_lines, w);
    const std::vector<LinePair> rows = line_pairs_in_range(p.row_lines, h);
    struct Entry {
        double score;
        RankedRect rect;
    };
    std::vector<Entry> all;  // in id order
    for (const LinePair& c : columns) {
        for (const LinePair& r : rows) {
            const std::uint64_t fw = c.gap(), fh = r.gap();
            if (20 * fw * fh < 3 * w * h) continue;  // under 15 % of the raster
            const std::optional<double> fit = cache->fit(fw, fh);
            if (!fit) continue;
            const double colsum = p.column_profile[c.first] + p.column_profile[c.second];
            const double edge = std::clamp(
                (p.row_profile[r.first] + colsum + p.row_profile[r.second]) / (4.0 * p.scale), 0.0,
                1.0);
            const double base = 0.5 * *fit + 0.3 * edge;
            const double fraction = static_cast<double>(fw * fh) / static_cast<double>(w * h);
            const double area = fraction >= 0.15 && fraction <= 0.995
                                    ? 0.1 * std::clamp(fraction / spec.area_norm, 0.0, 1.0)
                                    : 0.0;
            const double dx = std::fabs(static_cast<double>(c.first + c.second) / 2.0 - w / 2.0) /
                              std::max(w / 2.0, 1.0);
            const double dy = std::fabs(static_cast<double>(r.first + r.second) / 2.0 - h / 2.0) /
                              std::max(h / 2.0, 1.0);
            const double centre = std::clamp(1.0 - std::sqrt(dy * dy + dx * dx) / 0.85, 0.0, 1.0);
            const double score = 0.1 * centre + base + area - penalty;
            all.push_back(
                {score,
                 {static_cast<std::uint16_t>(c.first), static_cast<std::uint16_t>(r.first),
                  static_cast<std::uint16_t>(c.second), static_cast<std::uint16_t>(r.second)}});
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Entry& a, const Entry& b) { return total_less(b.score, a.score); });
    RankedList out;
    out.considered = all.size();
    for (std::size_t i = 0; i < all.size() && i < k; ++i) out.rects.push_back(all[i].rect);
    return out;
}

void expect_same_list(const RankedList& actual, const RankedList& expected,
                      const std::string& name) {
    EXPECT_EQ(actual.considered, expected.considered) << name;
    ASSERT_EQ(actual.rects.size(), expected.rects.size()) << name;
    for (std::size_t i = 0; i < expected.rects.size(); ++i) {
        ASSERT_EQ(actual.rects[i], expected.rects[i]) << name << ", rank " << i;
    }
}

// Random profiles whose lines also read a not-a-number and infinities: such
// scores rank above (or below) every finite one and must never be skipped.
GradientProfiles non_finite_profiles() {
    GradientProfiles p = random_profiles(600, 400, 19, 30, 30);
    p.row_profile[p.row_lines[3]] = std::numeric_limits<double>::quiet_NaN();
    p.row_profile[p.row_lines[20]] = std::numeric_limits<double>::infinity();
    p.column_profile[p.column_lines[25]] = -std::numeric_limits<double>::infinity();
    return p;
}

// Row lines only in the lower three quarters: the tallest row pair lies off
// the middle while shorter ones are centred, so no single row pair bounds
// both the centre and the area terms.
GradientProfiles off_centre_profiles() {
    GradientProfiles p = random_profiles(600, 400, 2, 30, 0);
    Lcg rng{4};
    p.row_lines = random_lines(rng, 400, 30, 100);
    return p;
}

struct Scene {
    std::string name;
    std::uint64_t width, height;
    GradientProfiles profiles;
};

std::vector<Scene> scenes() {
    return {
        {"random 600x400", 600, 400, random_profiles(600, 400, 7, 34, 34)},
        {"random 400x600", 400, 600, random_profiles(400, 600, 11, 30, 36)},
        {"random 1200x800", 1200, 800, random_profiles(1200, 800, 3, 40, 40)},
        {"non-finite 600x400", 600, 400, non_finite_profiles()},
        {"off-centre rows 600x400", 600, 400, off_centre_profiles()},
        {"mirrored 500x500", 500, 500,
         flat_profiles(500, 500, mirrored_lines(500, 9, 14), mirrored_lines(500, 7, 16))},
        {"mirrored 301x199", 301, 199,
         flat_profiles(301, 199, mirrored_lines(301, 6, 12), mirrored_lines(199, 4, 12))},
    };
}

// The pruning and the buffer cuts must never drop one of the K best: compare
// with every rectangle scored and sorted whole, for buffers that fill many
// times (small K), never (K = 1000 on few rectangles), and for ties straddling
// the K-th rank (the mirrored scenes).
TEST(RankFormatCandidates, EqualsSortingEveryRectangle) {
    struct Setting {
        const char* format;
        std::size_t k;
        double penalty;
    };
    const Setting settings[] = {
        {"35mm", 1000, 0.0},
        {"6x6", 1, 0.0},
        {"auto", 5, 0.0015 * 3.25},
        {"6x7", 7, 0.0},
        {"half_frame", 37, 0.0015 * 0.5},
        {"6x17", 1000, 0.0},
        {"65x24", 3, 0.0},
        {"6x4.5", 250, 0.0015 * 12.0},
    };
    std::uint64_t busy = 0;
    for (const Scene& scene : scenes()) {
        for (const Setting& s : settings) {
            const FormatSpec spec = format_spec(s.format);
            const RankedList expected = rank_every_rectangle(scene.width, scene.height,
                                                             scene.profiles, spec, s.k, s.penalty);
            const std::string name = scene.name + " " + s.format + " K=" + std::to_string(s.k);
            expect_same_list(rank_format_candidates(scene.width, scene.height, scene.profiles, spec,
                                                    s.k, s.penalty),
                             expected, name);
            if (expected.considered > 2 * s.k) ++busy;
        }
    }
    // The comparison only means something if buffers actually filled.
    EXPECT_GE(busy, 20u);
}

TEST(RankFrameCandidates, EqualsFiveSingleRankings) {
    const std::array<FormatSpec, 5> defaults{format_spec("35mm"), format_spec("6x6"),
                                             format_spec("6x4.5"), format_spec("6x7"),
                                             format_spec("6x8")};
    // Any five formats, not only the defaults: the generic row has runs the
    // others lack, and a repeated ratio list shares one cache.
    const std::array<FormatSpec, 5> mixed{format_spec("6x17"), format_spec("auto"),
                                          format_spec("6x9"), format_spec("half_frame"),
                                          format_spec("35mm")};
    for (const Scene& scene : scenes()) {
        for (const auto* specs : {&defaults, &mixed}) {
            const std::array<RankedList, 5> lists =
                rank_frame_candidates(scene.width, scene.height, scene.profiles, *specs);
            for (std::size_t f = 0; f < 5; ++f) {
                expect_same_list(lists[f],
                                 rank_format_candidates(scene.width, scene.height, scene.profiles,
                                                        (*specs)[f], 1000, 0.0),
                                 scene.name + " format " + std::to_string(f));
            }
        }
    }
}

TEST(RankFormatCandidates, EqualScoresKeepTheLowerId) {
    struct Case {
        std::string name;
        std::uint64_t size;
        GradientProfiles profiles;
        const char* format;
        std::vector<RankedRect> all;  // the whole ranking, best first
    };
    const Case cases[] = {
        // Column pairs (10, 80), (10, 90), (20, 80), (20, 90); one row pair.
        // (10, 80) and (20, 90) mirror each other and tie; (20, 80) is centred
        // and closer to 0.8; 80 x 80 has no 6x7 fit.
        {"mirrored column pairs",
         100,
         flat_profiles(100, 100, {10, 20, 80, 90}, {10, 90}),
         "6x7",
         {{20, 10, 80, 90}, {10, 10, 80, 90}, {20, 10, 90, 90}}},
        // One column pair, 120 wide; row pairs (20, 105), (20, 110), (25, 105),
        // (25, 110). The centred 120 x 90 and 120 x 80 fit 4:3 and 3:2 exactly
        // and both earn the whole area term, so they tie; heights are visited
        // in ascending order, so the tie with the lower id (120 x 90) comes
        // in last and must still win.
        {"same column pair, different heights",
         130,
         flat_profiles(130, 130, {5, 125}, {20, 25, 105, 110}),
         "auto",
         {{5, 20, 125, 110}, {5, 25, 125, 105}, {5, 20, 125, 105}, {5, 25, 125, 110}}},
    };
    for (const Case& c : cases) {
        for (std::size_t k = 1; k <= c.all.size() + 1; ++k) {
            const RankedList list =
                rank_format_candidates(c.size, c.size, c.profiles, format_spec(c.format), k, 0.0);
            EXPECT_EQ(list.considered, c.all.size()) << c.name;
            const std::vector<RankedRect> best(c.all.begin(),
                                               c.all.begin() + std::min(k, c.all.size()));
            EXPECT_EQ(list.rects, best) << c.name << ", K=" << k;
        }
    }
}

TEST(RankFormatCandidates, FewerRanksArePrefixesOfTheLongList) {
    const GradientProfiles p = random_profiles(640, 480, 23, 32, 32);
    for (const double penalty : {0.0, 0.0015 * 7.5}) {
        const RankedList full =
            rank_format_candidates(640, 480, p, format_spec("auto"), 1000, penalty);
        const RankedList five =
            rank_format_candidates(640, 480, p, format_spec("auto"), 5, penalty);
        ASSERT_GE(full.rects.size(), 5u);
        EXPECT_EQ(five.considered, full.considered);
        EXPECT_EQ(five.rects, std::vector<RankedRect>(full.rects.begin(), full.rects.begin() + 5))
            << penalty;
    }
}

TEST(RankFormatCandidates, FramesUnderFifteenPercentAreNeverConsidered) {
    // Width 55 of a 100 x 120 raster needs a height of
    // ceil(3 * 100 * 120 / (20 * 55)) = ceil(32.7) = 33; both 32 and 33 have a
    // stored 6x12 fit, so only the minimum area tells them apart.
    const GradientProfiles p = flat_profiles(100, 120, {20, 75}, {40, 72, 73});
    ASSERT_TRUE(format_fit_cache(format_spec("6x12"))->fit(55, 32).has_value());
    const RankedList list = rank_format_candidates(100, 120, p, format_spec("6x12"), 10, 0.0);
    EXPECT_EQ(list.considered, 1u);
    EXPECT_EQ(list.rects, (std::vector<RankedRect>{{20, 40, 75, 73}}));
}

TEST(RankFormatCandidates, NothingToRankGivesAnEmptyList) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> columns, rows;
        const char* format;
    };
    const Case cases[] = {
        {"no lines", {}, {}, "35mm"},
        {"one column line", {20}, {10, 90}, "35mm"},
        {"one row line", {10, 90}, {50}, "35mm"},
        {"lines too close", {40, 50, 60}, {10, 90}, "35mm"},
        {"no fit for the shape", {10, 90}, {10, 90}, "6x17"},
    };
    for (const Case& c : cases) {
        const GradientProfiles p = flat_profiles(100, 100, c.columns, c.rows);
        EXPECT_EQ(rank_format_candidates(100, 100, p, format_spec(c.format), 1000, 0.0),
                  RankedList{})
            << c.name;
        const std::array<FormatSpec, 5> specs{format_spec(c.format), format_spec("6x6"),
                                              format_spec("6x4.5"), format_spec("6x7"),
                                              format_spec("6x8")};
        EXPECT_EQ(rank_frame_candidates(100, 100, p, specs)[0], RankedList{}) << c.name;
    }
}

TEST(RankFormatCandidates, BrokenCallersAreInternalFaults) {
    // A frame wider than the aspect-fit cache.
    const GradientProfiles wide = flat_profiles(1400, 1000, {10, 1290}, {10, 990});
    EXPECT_THROW(rank_format_candidates(1400, 1000, wide, format_spec("auto"), 10, 0.0),
                 InternalFault);
    // A line beyond its profile.
    GradientProfiles short_profile = flat_profiles(100, 100, {10, 90}, {10, 90});
    short_profile.row_profile.resize(60);
    EXPECT_THROW(rank_format_candidates(100, 100, short_profile, format_spec("auto"), 10, 0.0),
                 InternalFault);
    // Nothing to keep.
    EXPECT_THROW(rank_format_candidates(100, 100, flat_profiles(100, 100, {10, 90}, {10, 90}),
                                        format_spec("auto"), 0, 0.0),
                 InternalFault);
}

TEST(RankedRect, PacksLeftTopRightBottomFromTheLowBits) {
    EXPECT_EQ(pack_rect({1, 2, 3, 4}), 0x0004'0003'0002'0001u);
    const RankedRect r{1199, 0, 65535, 7};
    EXPECT_EQ(unpack_rect(pack_rect(r)), r);
}

}  // namespace
}  // namespace kestrine
