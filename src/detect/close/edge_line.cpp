/*
 * Finds one straight edge in a side's brightness profiles by stages, each narrowing what the next
 * one reads. Per-sample step responses feed a vote over slopes and depths, and the winning line
 * limits each profile to a few samples around its predicted depth, where one step is picked and
 * tested. Accepted steps pass through two least-squares fits, and the second fit also tells where
 * to read the brightness outside the edge. Level mode uses its own response, rating and acceptance
 * test and adds a flatness check at the end.
 */
#include "detect/close/edge_line.hpp"

#include "detect/line_moments.hpp"

#include "detect/close/step_response.hpp"
#include "fault.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace kestrine {

namespace {

using Profile = std::vector<double>;

constexpr int kSlopeCandidates = 7;  // (k - 3) * 0.008 for k = 0..6
constexpr double kSlopeStep = 0.008;
// Measured in samples along the depth, not at right angles to the line.
constexpr double kInlierDistance = 2.4;

double clamp_unit(double v) { return std::clamp(v, -1.0, 1.0); }
double clamp_01(double v) { return std::clamp(v, 0.0, 1.0); }

// Any sharp step down at i (from i - 1 to i, and across i - 2 .. i + 1).
double plain_response(const Profile& p, std::size_t i) {
    // Each drop counts in full from its divisor on and a rise counts negative, so the result stays
    // within -1 to 1. Drops of 0.02 and 0.035 give 0.62 * 0.57 + 0.38 * 0.5, about 0.54.
    return 0.62 * clamp_unit((p[i - 1] - p[i]) / 0.035) +
           0.38 * clamp_unit((p[i - 2] - p[i + 1]) / 0.07);
}

// A step down at j whose outer samples sit at the level x; outer samples away
// from the level turn the response negative, so such profiles vote against.
double level_response(const Profile& p, std::size_t j, double x) {
    const double outer = (p[j - 2] + p[j - 1]) / 2.0;
    double step = 0.0;
    if (outer >= 0.405 && (x > 0.96 || outer < 0.965)) {
        step = 0.62 * clamp_unit((outer - (p[j + 1] + p[j + 2]) / 2.0) / 0.045) +
               0.38 * clamp_unit((p[j - 1] - p[j]) / 0.036);
    }
    // The step counts in full up to 0.015 from the level and not at all from 0.065 on, while the
    // penalty already starts at 0.035. At d = 0.05 even a full step yields 0.3 - 1.35 * 0.25,
    // about -0.04.
    const double d = std::abs(p[j - 2] - x);
    return step * clamp_01((0.065 - d) / 0.05) - 1.35 * clamp_01((d - 0.035) / 0.06);
}

// How well index u of a profile fits a step from the level x, for picking the
// step near a predicted depth.
double level_rating(const Profile& p, std::size_t u, double x) {
    // More tolerant of the level than the vote: full weight up to 0.065 away, none from 0.15 on.
    // With the drop capped at 0.08, a huge step further off cannot beat a nearer one that reaches
    // the cap and fits the level as well.
    return clamp_01((0.15 - std::abs(p[u - 2] - x)) / 0.085) *
           std::min(std::max(p[u - 1] - p[u], 0.0), 0.08);
}

std::int64_t round_even_i64(double v) { return saturate_cast<std::int64_t>(round_half_even(v)); }

struct LineFit {
    double slope = 0.0;
    double intercept = 0.0;
    double weight = 0.0;  // sum of squared position deviations
};

// Least squares of depth on position. None when every point has the same
// position: no line of that form passes through them.
std::optional<LineFit> fit_line(const std::vector<EdgePoint>& points) {
    const LineMoments m = line_moments(
        points, [](const EdgePoint& q) { return q.position; },
        [](const EdgePoint& q) { return q.depth; });
    if (!(m.sxx > 0.0)) return std::nullopt;
    const double slope = m.sxy / m.sxx;
    return LineFit{slope, m.mean_y - slope * m.mean_x, m.sxx};
}

std::vector<EdgePoint> points_near(const std::vector<EdgePoint>& points, const LineFit& fit) {
    std::vector<EdgePoint> near;
    for (const EdgePoint& q : points) {
        if (std::abs(q.depth - (fit.slope * q.position + fit.intercept)) <= kInlierDistance) {
            near.push_back(q);
        }
    }
    return near;
}

}  // namespace

std::optional<EdgeLine> trace_edge_line(const SideProfiles& set, TraceMode mode,
                                        std::uint64_t vote_length, double level, int side_sign) {
    const bool level_mode = mode == TraceMode::level;
    const std::size_t count =
        std::min({kSideProfileCount, set.profiles.size(), set.positions.size()});
    // Responses read two samples to either side, and the vote clamps its index to 2 .. size - 3. A
    // very short profile would leave that range empty; 20 samples give 2 .. 17.
    for (std::size_t k = 0; k < count; ++k) {
        if (set.profiles[k].size() < 20) {
            fault("side profile of " + std::to_string(set.profiles[k].size()) +
                  " samples is shorter than 20");
        }
    }

    std::vector<Profile> responses(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Profile& p = set.profiles[k];
        Profile& r = responses[k];
        r.assign(p.size(), 0.0);
        for (std::size_t i = 2; i + 3 <= p.size(); ++i) {
            r[i] = level_mode ? level_response(p, i, level) : plain_response(p, i);
        }
    }

    // Vote: every profile adds its response at the depth that each slope
    // candidate predicts for it.
    std::array<std::vector<double>, kSlopeCandidates> votes;
    for (auto& v : votes) v.assign(vote_length, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        const Profile& r = responses[k];
        const std::int64_t last = std::int64_t(r.size()) - 3;
        for (int c = 0; c < kSlopeCandidates; ++c) {
            // Slope candidate 5 at position 100 gives 2 * 100 * 0.008 = 1.6, rounded to 2, so
            // depth e collects the response at e + 2. Indices past either end reuse the outermost
            // usable response.
            const std::int64_t shift =
                round_even_i64(double(c - 3) * set.positions[k] * kSlopeStep);
            for (std::uint64_t e = set.start; e < vote_length; ++e) {
                const std::int64_t i = std::clamp(std::int64_t(e) + shift, std::int64_t(2), last);
                votes[c][e] += r[std::size_t(i)];
            }
        }
    }
    double best = 0.0;
    int best_candidate = 3;
    std::int64_t best_depth = 0;
    for (int c = 0; c < kSlopeCandidates; ++c) {
        for (std::uint64_t e = set.start; e < vote_length; ++e) {
            // Strictly greater, so a tie keeps the lower slope candidate, then the smaller depth.
            // When no vote is positive, best stays 0 and the score test below ends the trace.
            if (votes[c][e] > best) {
                best = votes[c][e];
                best_candidate = c;
                best_depth = std::int64_t(e);
            }
        }
    }
    // The divisor is fixed, so fewer profiles lower the score; 0.15 asks for a summed vote of at
    // least 10.8.
    const double score = best / 72.0;
    if (!(score >= 0.15)) return std::nullopt;

    // Each profile's step nearest the voted line.
    const double voted_slope = double(best_candidate - 3) * kSlopeStep;
    // A retrace votes on fewer depths than the set holds and searches only 2 samples either way,
    // as plain mode does, instead of 4.
    const bool inner_retrace = level_mode && vote_length < set.depth;
    const std::int64_t reach = level_mode && !inner_retrace ? 4 : 2;
    std::vector<EdgePoint> points;
    std::vector<std::int64_t> chosen(count);
    std::vector<bool> accepted(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Profile& p = set.profiles[k];
        const double pos = set.positions[k];
        const std::int64_t u = best_depth + round_even_i64(voted_slope * pos);
        const std::int64_t lo = std::max<std::int64_t>(u - reach, 2);
        const std::int64_t hi = std::min<std::int64_t>(u + reach, std::int64_t(p.size()) - 3);
        const auto rate = [&](std::int64_t v) {
            const double rating = level_mode ? level_rating(p, std::size_t(v), level)
                                             : plain_response(p, std::size_t(v));
            // Distance from the predicted depth costs rating: in level mode a step 2 samples away
            // loses 0.024, in plain mode 0.09.
            return rating - (level_mode ? 0.012 : 0.045) * std::abs(double(u - v));
        };
        // If the prediction lies so far out that the window is empty, index 2 stands in, which
        // keeps the reads from pick - 2 to pick + 1 inside the profile.
        std::int64_t pick = 2;
        if (lo <= hi) {
            pick = lo;
            double pick_rating = rate(lo);
            for (std::int64_t v = lo + 1; v <= hi; ++v) {
                const double rating = rate(v);
                if (rating > pick_rating) {
                    pick = v;
                    pick_rating = rating;
                }
            }
        }
        const std::size_t i = std::size_t(pick);
        accepted[k] = level_mode ? p[i - 1] - p[i] > 0.011 && p[i - 2] - p[i + 1] > 0.014
                                 : plain_response(p, i) > 0.17;
        chosen[k] = pick;
        if (accepted[k]) points.push_back({pos, double(pick)});
    }

    // An inner edge is often fainter: when every quarter of the side shows a
    // clear step where the line runs, the steps that missed the strict test
    // count too.
    if (inner_retrace) {
        std::array<int, 4> quarter{};
        std::vector<EdgePoint> spare;
        for (std::size_t k = 0; k < count; ++k) {
            if (step_edge_response(set.profiles[k], chosen[k], level).response >= 0.6) {
                // Profiles 0 to 17 fall in quarter 0, 18 to 35 in quarter 1 and so on, so the test
                // below asks for 12 of 18 in each.
                ++quarter[k * 4 / 72];
                if (!accepted[k]) spare.push_back({set.positions[k], double(chosen[k])});
            }
        }
        const bool every_quarter =
            std::all_of(quarter.begin(), quarter.end(), [](int n) { return n >= 12; });
        // Fewer than 10 strict steps are not topped up, and more than 35 stand on their own. Spare
        // points go at the end, so the points may no longer run in order of position.
        if (points.size() >= 10 && points.size() <= 35 && every_quarter) {
            points.insert(points.end(), spare.begin(), spare.end());
        }
    }

    if (points.size() < 10) return std::nullopt;
    const std::optional<LineFit> first = fit_line(points);
    if (!first) return std::nullopt;
    points = points_near(points, *first);
    if (points.size() < 10) return std::nullopt;
    const std::optional<LineFit> fit = fit_line(points);
    if (!fit) return std::nullopt;
    // This last drop changes only the points: the slope, intercept and weight still come from the
    // fit made before it.
    points = points_near(points, *fit);
    if (points.size() <= 9) return std::nullopt;

    std::vector<double> outside(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Profile& p = set.profiles[k];
        // Every profile is read here, also those whose own step was rejected, at the depth the
        // fitted line gives it. The index is held inside the profile when the line leaves it.
        const std::int64_t edge = round_even_i64(set.positions[k] * fit->slope + fit->intercept);
        const std::int64_t last = std::int64_t(p.size()) - 1;
        outside[k] = p[std::size_t(edge < 2 ? 0 : std::min(edge - 2, last))];
    }
    const double outside_level = median(outside);
    if (level_mode) {
        // Each deviation is capped at 0.16, so a few stray profiles cannot sink the line alone.
        // With the others exactly at the median, 17 capped ones give 0.0378 and pass, while 18
        // give 0.04 and fail.
        double spread = 0.0;
        for (const double v : outside) spread += std::min(std::abs(v - outside_level), 0.16);
        if (spread / 72.0 > 0.038) return std::nullopt;
    }

    EdgeLine line;
    line.points = std::move(points);
    line.outside_level = outside_level;
    line.score = score;
    // The sign is applied only now; voting and fitting work in the side's own direction, and the
    // points keep their unsigned depths.
    line.slope = double(side_sign) * fit->slope;
    line.weight = fit->weight;
    return line;
}

}  // namespace kestrine
