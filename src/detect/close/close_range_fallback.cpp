#include "detect/close/close_range_fallback.hpp"

#include "detect/close/edge_offset_vote.hpp"
#include "detect/close/perforation_pitch.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrine {

namespace {

std::size_t profile_count(const SideProfiles& set) {
    return std::min({kSideProfileCount, set.profiles.size(), set.positions.size()});
}

// The brightness right at the image border.
double border_mean(const std::vector<double>& p) { return (p[0] + p[1] + p[2]) / 3.0; }

// Left or right: the side is lighter than the film when fewer than 40
// profiles start at the level.
bool side_off_level(const SideProfiles& set, double level) {
    std::size_t at_level = 0;
    for (std::size_t k = 0; k < profile_count(set); ++k) {
        if (std::abs(border_mean(set.profiles[k]) - level) <= 0.05) ++at_level;
    }
    return at_level < 40;
}

// Top or bottom: film inside a darker border. Profiles that start dark and
// then show film at the level count; a few of them are enough when regular
// perforation holes line the border, which the dark film border's profiles
// keep missing.
bool film_inside_border(const LumaRaster& raster, const SideProfiles& set, unsigned side,
                        double level) {
    std::size_t film = 0;
    for (std::size_t k = 0; k < profile_count(set); ++k) {
        const std::vector<double>& p = set.profiles[k];
        if (!(border_mean(p) < level - 0.14)) continue;
        std::size_t near = 0;
        for (std::size_t i = 4; i <= 31 && i < p.size(); ++i) {
            if (std::abs(p[i] - level) <= 0.035) ++near;
        }
        if (near >= 4) ++film;
    }
    if (film < 24) return false;
    if (film >= 40) return true;
    return !perforation_pitches(raster, side == 3, 47 * raster.height / 50).empty();
}

// Whether more than 59 profiles show flat film base at the level in the
// samples 4 to 10 outside the voted edge, which lies at `edge` on the
// profile at position 0 and moves by `shift_per_position` per position.
bool flat_outside(const SideProfiles& set, std::int64_t edge, double shift_per_position,
                  double level) {
    std::size_t flat = 0;
    for (std::size_t k = 0; k < profile_count(set); ++k) {
        const std::vector<double>& p = set.profiles[k];
        const std::int64_t x = edge + saturate_cast<std::int64_t>(
                                          round_half_even(set.positions[k] * shift_per_position));
        if (x <= 9 || x > std::int64_t(p.size())) continue;
        double lo = p[std::size_t(x - 10)];
        double hi = lo;
        bool inside = true;
        for (std::int64_t i = x - 10; i <= x - 4; ++i) {
            const double v = p[std::size_t(i)];
            inside = inside && v > level - 0.035 && v < level + 0.035;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (inside && hi - lo < 0.025) ++flat;
    }
    return flat > 59;
}

// The number of profiles that start at least `floor` bright.
std::size_t bright_profiles(const SideProfiles& set, double floor) {
    std::size_t bright = 0;
    for (std::size_t k = 0; k < profile_count(set); ++k) {
        if (border_mean(set.profiles[k]) >= floor) ++bright;
    }
    return bright;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<FormatResult> close_range_fallback(const LumaRaster& raster,
                                                 const std::array<SideProfiles, 4>& sets,
                                                 bool strict, double level, double max_rotation) {
    bool off_level = false;
    for (unsigned side = 0; side < 4; ++side) {
        if (side % 2 == 0) {
            off_level = side_off_level(sets[side], level) || off_level;
        } else if (!film_inside_border(raster, sets[side], side, level)) {
            return std::nullopt;
        }
    }

    if (off_level) {
        if (!strict) return std::nullopt;
        // A surround off the level is trusted only where it is plainly bright
        // on one side, as an open light beside the film is.
        const double floor = std::max(level + 0.06, 0.94);
        if (!(bright_profiles(sets[0], floor) > 47 || bright_profiles(sets[2], floor) > 47)) {
            return std::nullopt;
        }
        std::optional<FormatResult> voted = vote_edge_offsets(raster, sets, level, max_rotation);
        if (!voted) return std::nullopt;
        const FrameCandidate& c = voted->chosen;
        const double t = std::tan(c.angle * 0.017453292519943295);
        // Between the lighter surround and the voted edges the film base must
        // show, or the vote has caught the surround's own edge.
        if (!flat_outside(sets[0], std::int64_t(c.left), t, level)) return std::nullopt;
        const std::int64_t right_depth = std::int64_t(sets[2].across) - std::int64_t(c.right);
        if (!flat_outside(sets[2], right_depth, -t, level)) return std::nullopt;
        return voted;
    }

    if (std::optional<FormatResult> voted = vote_edge_offsets(raster, sets, level, max_rotation)) {
        return voted;
    }
    // Grain and dust can break single-line profiles; two different band
    // widths that agree on the frame are trusted, each with its own doubt.
    const std::optional<FormatResult> narrow = side_profile_sets(raster, level, max_rotation, 1);
    if (!narrow) return std::nullopt;
    const std::optional<FormatResult> broad = side_profile_sets(raster, level, max_rotation, 3);
    if (!broad) return std::nullopt;
    const FrameCandidate& a = narrow->chosen;
    const FrameCandidate& b = broad->chosen;
    const std::uint64_t tolerance = raster.height / 100;
    if (!(std::abs(a.angle - b.angle) <= 0.35) || distance(a.left, b.left) > tolerance ||
        distance(a.top, b.top) > tolerance || distance(a.right, b.right) > tolerance ||
        distance(a.bottom, b.bottom) > tolerance) {
        return std::nullopt;
    }
    return total_less(b.confidence, a.confidence) ? broad : narrow;
}

}  // namespace kestrine
