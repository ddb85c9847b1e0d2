/*
 * Looks among the confident crops for those whose height is far from the roll's median, builds a
 * setup from them and accepts it if it is nearly square and enough of them lie close to it. The
 * membership test used for that count also serves stabilize_roll, so both apply the same
 * tolerances.
 */
#include "roll/square_group.hpp"

#include "roll/median.hpp"
#include "roll/roll_results.hpp"

#include <cmath>

namespace kestrine {

namespace {

// Height differences from the roll's median: up to kNearHeight a crop is of
// the roll's size, above kFarHeight it may belong to another frame size.
constexpr double kNearHeight = 0.02;
// A height difference between the two limits counts for neither side.
constexpr double kFarHeight = 0.08;

}  // namespace

bool is_square_member(const SquareGroup& g, const NormalizedCrop& c) {
    return std::fabs(box_width(c) - g.width) <= 0.007 && std::fabs(box_height(c) - g.height) <= 0.007 &&
           std::fabs(c.top - g.setup.top) <= 0.012 && std::fabs(c.bottom - g.setup.bottom) <= 0.012 &&
           edge_distance(c, g.setup) <= 0.15 * g.width;
}

std::optional<SquareGroup> find_square_group(const std::vector<PhotoResult>& results,
                                             double median_height) {
    if (has_duplicate_ok_ids(results)) return std::nullopt;
    std::size_t ok_count = 0;
    std::size_t near = 0;
    std::vector<NormalizedCrop> far;
    for (const PhotoResult& r : results) {
        if (!is_ok(r)) continue;
        ++ok_count;
        if (!is_confident(r)) continue;
        if (!r.crop) return std::nullopt;
        const double d = std::fabs(box_height(*r.crop) - median_height);
        if (d <= kNearHeight)
            ++near;
        else if (d > kFarHeight)
            far.push_back(*r.crop);
    }
    // Results that are "ok" but not confident still count in the total: with 10 of them, at least
    // 6 confident crops must have the roll's height.
    if (!(2 * near > ok_count) || far.size() < 3) return std::nullopt;

    SquareGroup g;
    g.setup = median_crop(far);
    std::vector<double> widths;
    std::vector<double> heights;
    for (const NormalizedCrop& c : far) {
        widths.push_back(box_width(c));
        heights.push_back(box_height(c));
    }
    g.setup.right = g.setup.left + median(std::move(widths));
    g.setup.bottom = g.setup.top + median(std::move(heights));
    g.width = box_width(g.setup);
    g.height = box_height(g.setup);

    if (!(0.62 <= g.height && g.height <= 0.86) || !(std::fabs(g.width - g.height) <= 0.012))
        return std::nullopt;
    // Three members of five far crops suffice (6 > 5), three of six do not.
    std::size_t members = 0;
    for (const NormalizedCrop& c : far)
        if (is_square_member(g, c)) ++members;
    if (members < 3 || !(2 * members > far.size())) return std::nullopt;
    return g;
}

}  // namespace kestrine
