#include "detect/close/edge_offset_vote.hpp"

#include "detect/close/candidate_from_rect.hpp"
#include "detect/close/close_sides.hpp"
#include "detect/close/side_sampling.hpp"
#include "detect/close/step_response.hpp"
#include "detect/io/raster_stats.hpp"
#include "numeric.hpp"
#include "roll/median.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kestrine {

namespace {

constexpr int kSlopeCount = 17;
constexpr std::int64_t kFirstDepth = 4;

double slope_candidate(int k) { return double(k - 8) * 0.003; }

std::int64_t round_even(double v) { return saturate_cast<std::int64_t>(round_half_even(v)); }

std::size_t profile_count(const SideProfiles& set) {
    return std::min({kSideProfileCount, set.profiles.size(), set.positions.size()});
}

// acc[k][t]: the vote of all profiles for an edge at depth t under slope
// candidate k.
using Votes = std::array<std::vector<double>, kSlopeCount>;

Votes vote_side(const SideProfiles& set, int sign, double level) {
    const std::size_t n = round_to<std::size_t>(0.08 * double(set.across));
    Votes votes;
    for (std::vector<double>& v : votes) v.assign(n, 0.0);
    for (std::size_t k = 0; k < profile_count(set); ++k) {
        const std::vector<double>& p = set.profiles[k];
        const std::int64_t length = std::int64_t(p.size());
        std::vector<double> response(p.size(), 0.0);
        for (std::int64_t j = 3; j <= length - 3; ++j) {
            response[std::size_t(j)] = step_edge_response(p, j, level).response;
        }
        for (int c = 0; c < kSlopeCount; ++c) {
            const std::int64_t shift =
                round_even(slope_candidate(c) * double(sign) * set.positions[k]);
            for (std::int64_t t = kFirstDepth; t < std::int64_t(n); ++t) {
                const std::int64_t i = shift + t;
                if (i >= 0 && i < length) {
                    votes[c][std::size_t(t)] += response[std::size_t(i)] / 72.0;
                }
            }
        }
    }
    return votes;
}

// One side's edge: its depth, its own slope candidate and its vote.
struct SideChoice {
    std::int64_t offset = 0;
    double slope = 0.0;
    double score = -1.0;
};

// The first strictly best vote over the slope candidates and the depths
// that `admit` lets through, each vote lowered by `weight` per unit of slope
// beyond `free` from the common slope. None when no value exceeds -1.
template <class Admit>
std::optional<SideChoice> best_vote(const Votes& votes, double common_slope, double weight,
                                    double free, Admit admit) {
    std::optional<SideChoice> best;
    double best_value = -1.0;
    for (int c = 0; c < kSlopeCount; ++c) {
        const double s = slope_candidate(c);
        const double penalty = weight * std::max(0.0, std::abs(s - common_slope) - free);
        for (std::int64_t t = kFirstDepth; t < std::int64_t(votes[c].size()); ++t) {
            if (!admit(t)) continue;
            const double value = votes[c][std::size_t(t)] - penalty;
            if (value > best_value) {
                best_value = value;
                best = SideChoice{t, s, votes[c][std::size_t(t)]};
            }
        }
    }
    return best;
}

struct BandStats {
    double mean = 0.0;
    double variance = 0.0;
};

// The five samples 2 to 6 outside an edge at depth e in every profile (the
// edge following the common slope); samples beyond the profile count as 0.
BandStats outer_band(const SideProfiles& set, std::int64_t e, double slope, int sign) {
    double sum = 0.0;
    double squares = 0.0;
    const std::size_t count = profile_count(set);
    for (std::size_t k = 0; k < count; ++k) {
        const std::vector<double>& p = set.profiles[k];
        const std::int64_t edge = e + round_even(slope * double(sign) * set.positions[k]);
        for (std::int64_t j = 2; j <= 6; ++j) {
            const std::int64_t i = edge - j;
            const double v = i >= 0 && i < std::int64_t(p.size()) ? p[std::size_t(i)] : 0.0;
            sum += v;
            squares += v * v;
        }
    }
    const double n = double(5 * count);
    const double mean = sum / n;
    return {mean, squares / n - mean * mean};
}

// Frames are often found at the inner edge of a mask or holder lip: an edge
// further out whose outside is flat film base at the level, while the band
// outside the current edge is darker and uneven, is the real one.
void prefer_outer_edge(const SideProfiles& set, const Votes& votes, int sign, double slope,
                       double level, std::int64_t d, SideChoice& choice) {
    if (choice.offset - d < 5) return;
    const std::int64_t last = choice.offset - d - 1;
    const std::optional<SideChoice> outer =
        best_vote(votes, slope, 7.0, 0.004, [&](std::int64_t t) { return t <= last; });
    if (!outer || !(outer->score >= 0.16)) return;
    const BandStats c = outer_band(set, outer->offset, slope, sign);
    const BandStats o = outer_band(set, choice.offset, slope, sign);
    if (std::abs(c.mean - level) <= 0.025 && c.variance <= 0.000169 && c.mean > o.mean + 0.002 &&
        o.variance >= std::max(2.0 * c.variance, 0.000064)) {
        choice = *outer;
    }
}

// The best vote within 0.01 H of the depth a 3:2 frame puts the side at.
std::optional<SideChoice> vote_near(const Votes& votes, double slope, double target,
                                    double tolerance) {
    return best_vote(votes, slope, 5.0, 0.006,
                     [&](std::int64_t t) { return std::abs(double(t) - target) <= tolerance; });
}

struct RefinedSide {
    std::uint64_t inset = 0;
    std::optional<std::uint64_t> second;  // top and bottom: a safer inset
    int hits = 0;
};

// Moves the voted edge inward until the crop clears nearly every profile's
// own step along the common slope. None when 13 or fewer profiles step there.
std::optional<RefinedSide> refine_side(const SideProfiles& set, unsigned side,
                                       const SideChoice& choice, double slope, double level,
                                       std::uint64_t along) {
    const double disagreement = std::abs(choice.slope - slope);
    if (!(disagreement <= 0.013)) return std::nullopt;
    const int sign = kSideSigns[side];
    RefinedSide refined;
    std::vector<double> residuals;
    for (std::size_t k = 0; k < profile_count(set); ++k) {
        const std::vector<double>& p = set.profiles[k];
        const double pos = set.positions[k];
        const std::int64_t c = choice.offset + round_even(pos * double(sign) * choice.slope);
        if (step_edge_response(p, c, level).response > 0.2) ++refined.hits;
        const std::int64_t lo = std::max<std::int64_t>(c - 4, 3);
        const std::int64_t hi = std::min<std::int64_t>(c + 4, std::int64_t(p.size()) - 3);
        if (lo > hi) continue;
        std::int64_t i = lo;
        for (std::int64_t j = lo + 1; j <= hi; ++j) i = better_step_index(p, level, c, i, j);
        const double r = step_edge_response(p, i, level).response;
        const std::size_t u = std::size_t(i);
        const double rating = 0.4 * r + 0.6 * std::clamp((p[u - 1] - p[u]) / 0.01, -1.0, 1.0) -
                              0.04 * std::abs(double(i - c));
        if (rating > 0.14 && r > 0.1) residuals.push_back(double(i) - pos * double(sign) * slope);
    }
    if (refined.hits <= 13) return std::nullopt;

    // A side whose own slope differs from the common one runs off the crop
    // at one end by up to half its length times the difference.
    const std::uint64_t preliminary =
        std::uint64_t(choice.offset) +
        saturate_cast<std::uint64_t>(
            std::ceil(0.35 + (double(along) / 2.0) * std::min(disagreement, 0.006)));
    if (side % 2 == 1 && disagreement > 0.0045) {
        refined.second = preliminary + 1 + (choice.score < 0.12 ? 1 : 0);
    }
    refined.inset = preliminary;
    if (residuals.size() > 13) {
        // A running median of five keeps single stray steps from pushing the
        // crop inward.
        std::vector<double> smoothed(residuals.size());
        for (std::size_t i = 0; i < residuals.size(); ++i) {
            const std::size_t from = i < 2 ? 0 : i - 2;
            const std::size_t to = std::min(i + 2, residuals.size() - 1);
            smoothed[i] = median(std::vector<double>(residuals.begin() + std::ptrdiff_t(from),
                                                     residuals.begin() + std::ptrdiff_t(to) + 1));
        }
        refined.inset = std::max(
            preliminary, saturate_cast<std::uint64_t>(std::ceil(quantile(smoothed, 0.92) + 0.75)));
    }
    return refined;
}

}  // namespace

std::optional<FormatResult> vote_edge_offsets(const LumaRaster& raster,
                                              const std::array<SideProfiles, 4>& sets, double level,
                                              double max_rotation) {
    const double W = double(raster.width);
    const double H = double(raster.height);
    std::array<Votes, 4> votes;
    for (unsigned side = 0; side < 4; ++side) {
        votes[side] = vote_side(sets[side], kSideSigns[side], level);
    }

    // The common slope: each side's best vote counts up to 0.55, so that one
    // crisp side cannot outvote the other three.
    int best = 0;
    double best_total = -std::numeric_limits<double>::infinity();
    for (int c = 0; c < kSlopeCount; ++c) {
        double total = 0.0;
        for (const Votes& v : votes) {
            double top = 0.0;
            for (const double a : v[c]) top = std::max(top, a);
            total += std::min(top, 0.55);
        }
        if (total >= best_total) {
            best_total = total;
            best = c;
        }
    }
    const double slope = slope_candidate(best);
    if (!(std::abs(slope) <= 0.022)) return std::nullopt;
    const double angle = round_half_away(std::atan(slope) * 57.29577951308232 * 100.0) / 100.0;
    if (!(std::abs(angle) <= std::abs(max_rotation))) return std::nullopt;

    const auto any_depth = [](std::int64_t) { return true; };
    std::array<SideChoice, 4> choice;
    for (unsigned side = 0; side < 4; ++side) {
        choice[side] =
            best_vote(votes[side], slope, 7.0, 0.004, any_depth).value_or(SideChoice{});
    }

    const std::int64_t d = std::int64_t(raster.width / 100);
    for (const unsigned side : {0u, 2u}) {
        prefer_outer_edge(sets[side], votes[side], kSideSigns[side], slope, level, d, choice[side]);
    }

    const auto width = [&] { return W - double(choice[0].offset) - double(choice[2].offset); };
    const auto height = [&] { return H - double(choice[1].offset) - double(choice[3].offset); };
    const double tolerance = 0.01 * H;

    // Too narrow for 3:2: one side edge was caught inside the frame; take
    // the side that has a usable edge where 3:2 puts it. Both having one
    // leaves no telling which is right.
    double w = width();
    const double h = height();
    if (w < 1.48 * h) {
        std::array<std::optional<SideChoice>, 4> repair;
        for (const unsigned side : {0u, 2u}) {
            const double target = (W - double(choice[opposite_side(side)].offset)) - 1.5 * h;
            std::optional<SideChoice> found = vote_near(votes[side], slope, target, tolerance);
            if (found && choice[side].offset - found->offset > d && found->score >= 0.2) {
                repair[side] = found;
            }
        }
        if (repair[0] && repair[2]) return std::nullopt;
        for (const unsigned side : {0u, 2u}) {
            if (repair[side]) choice[side] = *repair[side];
        }
        w = width();
    }

    // The weakest side, or any side of a frame off 3:2, is searched again
    // where its opposite side and the 3:2 ratio put it.
    unsigned weakest = 0;
    for (unsigned side = 1; side < 4; ++side) {
        if (choice[side].score < choice[weakest].score) weakest = side;
    }
    if (std::abs(w / h - 1.5) > 0.02 || choice[weakest].score < 0.25) {
        const double opposite = double(choice[opposite_side(weakest)].offset);
        const double target =
            weakest % 2 == 0 ? (W - opposite) - 1.5 * h : (H - opposite) - w / 1.5;
        choice[weakest] =
            vote_near(votes[weakest], slope, target, tolerance).value_or(SideChoice{});
    }

    std::array<double, 4> scores{choice[0].score, choice[1].score, choice[2].score,
                                 choice[3].score};
    std::sort(scores.begin(), scores.end(), TotalLess{});
    const std::array<double, 4> floors{0.085, 0.12, 0.2, 0.29};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(scores[i] >= floors[i])) return std::nullopt;
    }
    if (!(std::abs(width() / height() / 1.5 - 1.0) <= 0.016)) return std::nullopt;

    std::array<RefinedSide, 4> refined;
    int hits = 0;
    for (unsigned side = 0; side < 4; ++side) {
        const std::uint64_t along = side % 2 == 0 ? raster.height : raster.width;
        std::optional<RefinedSide> r =
            refine_side(sets[side], side, choice[side], slope, level, along);
        if (!r) return std::nullopt;
        refined[side] = *r;
        hits += r->hits;
    }

    FrameInsets insets{refined[0].inset, refined[1].inset, refined[2].inset, refined[3].inset};
    const double fw = W - double(insets.left) - double(insets.right);
    const double fh = H - double(insets.top) - double(insets.bottom);
    const double cover_w = fw / W;
    const double cover_h = fh / H;
    if (!(cover_w >= 0.86 && cover_w <= 0.965 && cover_h >= 0.86 && cover_h <= 0.965)) {
        return std::nullopt;
    }
    if (!(std::abs(fw / fh / 1.5 - 1.0) <= 0.024)) return std::nullopt;
    if (refined[1].second) insets.top = std::max(insets.top, *refined[1].second);
    if (refined[3].second) insets.bottom = std::max(insets.bottom, *refined[3].second);

    const double edge =
        (choice[0].score + choice[1].score + choice[2].score + choice[3].score) / 4.0;
    const double continuity =
        std::min({choice[0].score, choice[1].score, choice[2].score, choice[3].score});
    return candidate_from_rect(raster, insets, angle, edge, double(hits) / 288.0, continuity);
}

std::optional<FormatResult> side_profile_sets(const LumaRaster& raster, double level,
                                              double max_rotation, std::uint64_t half_width) {
    return vote_edge_offsets(raster, sample_side_profiles(raster, ProfileLayout::wide, half_width),
                             level, max_rotation);
}

}  // namespace kestrine
