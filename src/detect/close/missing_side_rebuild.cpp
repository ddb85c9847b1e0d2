#include "detect/close/missing_side_rebuild.hpp"

#include "detect/close/step_response.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrine {

namespace {

// Profiles 0..17 and 54..71 are the two end quarters of a side: a line
// needs steps at both ends before its ends can be trusted.
constexpr std::size_t kEndQuarter = 18;
constexpr std::size_t kMinEndPoints = 4;
constexpr std::size_t kMinPoints = 20;

double clamp_unit(double v) { return std::clamp(v, -1.0, 1.0); }

// A step down at i, independent of any level.
double drop_response(const std::vector<double>& p, std::size_t i) {
    return 0.65 * clamp_unit((p[i - 1] - p[i]) / 0.03) +
           0.35 * clamp_unit((p[i - 2] - p[i + 1]) / 0.06);
}

}  // namespace

std::optional<EdgeLine> rebuild_missing_side(const SideProfiles& set, double slope, int side_sign) {
    const std::size_t count =
        std::min({kSideProfileCount, set.profiles.size(), set.positions.size()});
    std::vector<std::int64_t> shifts(count);
    for (std::size_t k = 0; k < count; ++k) {
        shifts[k] = saturate_cast<std::int64_t>(
            round_half_even(set.positions[k] * slope * double(side_sign)));
    }

    std::optional<std::int64_t> best_depth;
    double best = 0.0;
    for (std::int64_t j = std::int64_t(set.start); j < std::int64_t(set.depth); ++j) {
        double acc = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::vector<double>& p = set.profiles[k];
            // Indices are kept where the response's window fits the profile.
            const std::int64_t i =
                std::clamp<std::int64_t>(shifts[k] + j, 4, std::int64_t(p.size()) - 4);
            acc += drop_response(p, std::size_t(i));
        }
        if (!best_depth || acc >= best) {
            best = acc;
            best_depth = j;
        }
    }
    if (!best_depth || best / 72.0 < 0.33) return std::nullopt;

    EdgeLine line;
    std::vector<double> outside;
    std::size_t first_quarter = 0;
    std::size_t last_quarter = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::vector<double>& p = set.profiles[k];
        const std::int64_t c = shifts[k] + *best_depth;
        if (c < 4 || c + 3 >= std::int64_t(p.size())) return std::nullopt;
        // Ties go to the deeper index: the fold hands each later index in as
        // the second one.
        std::int64_t i = c - 2;
        for (std::int64_t next = c - 1; next <= c + 2; ++next) {
            i = better_drop_index(p, c, i, next).index;
        }
        const std::size_t u = std::size_t(i);
        outside.push_back(p[u - 2]);
        if (p[u - 1] - p[u] > 0.021 && p[u - 2] - p[u + 1] > 0.025) {
            line.points.push_back({set.positions[k], double(i)});
            if (k < kEndQuarter) ++first_quarter;
            if (k >= kSideProfileCount - kEndQuarter) ++last_quarter;
        }
    }
    if (line.points.size() < kMinPoints || first_quarter < kMinEndPoints ||
        last_quarter < kMinEndPoints) {
        return std::nullopt;
    }
    line.outside_level = median(std::move(outside));
    line.score = best / 72.0;
    line.slope = slope;
    line.weight = 0.0;
    return line;
}

}  // namespace kestrine
