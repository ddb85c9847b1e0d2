/*
 * Plans the rotations to search and hands the results back to each format. The clamped limit
 * shapes the coarse list, and a centre angle with the same limit shapes a fine list. The fine
 * lists are then folded into shared evaluations, and the merge walks the same lists again to find
 * each format's result by its position in an item. The lists, items and results must therefore
 * keep their order between the two steps.
 */
#include "detect/detection/angle_sweep.hpp"

#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace kestrine {

namespace {

constexpr double kMaxSweep = 12.0;
constexpr double kFineStep = 0.25;

// Comparing bits keeps 0.0 and -0.0 apart, where == would join them.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The item at the bit-identical angle, or null.
const FineAngleItem* item_at(const std::vector<FineAngleItem>& items, double angle,
                             std::size_t& index) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (same_bits(items[i].angle, angle)) {
            index = i;
            return &items[i];
        }
    }
    return nullptr;
}

}  // namespace

double sweep_limit(double max_angle) {
    // std::min returns its first argument when the comparison is false, so a NaN would otherwise
    // pass through as the limit.
    if (std::isnan(max_angle)) return 0.0;
    return std::min(std::fabs(max_angle), kMaxSweep);
}

std::vector<double> coarse_angles(double limit) {
    std::vector<double> angles{0.0};
    if (limit < 0.125) return angles;
    const double whole = std::floor(limit);
    const auto k = saturate_cast<std::uint64_t>(whole);
    for (std::uint64_t i = 1; i <= k; ++i) {
        const double a = static_cast<double>(i);
        angles.push_back(-a);
        angles.push_back(a);
    }
    // The limit itself is added only when the loop has not reached it: 2.5 gives 0, -1, 1, -2, 2,
    // -2.5, 2.5, while 2.0 ends at 2 without repeats.
    if (limit > whole) {
        angles.push_back(-limit);
        angles.push_back(limit);
    }
    return angles;
}

bool fine_sweep_runs(double limit) { return limit >= 0.25; }

std::vector<double> fine_angles(double centre, double limit) {
    // The argument order matters for a NaN centre: std::max and std::min then return the limit
    // side, so the span becomes the whole range. With centre 3 and limit 3.5 it runs from 2 to
    // 3.5, which makes 6 steps and 7 angles.
    double lo = std::max(-limit, centre - 1.0);
    double hi = std::min(limit, centre + 1.0);
    if (std::isnan(lo)) lo = -limit;
    if (std::isnan(hi)) hi = limit;
    // A negative span (saturating to 0) still gives the one angle lo.
    const auto steps = round_to<std::uint64_t>((hi - lo) * 4.0);
    std::vector<double> angles;
    angles.reserve(steps + 1);
    for (std::uint64_t k = 0; k <= steps; ++k) {
        angles.push_back(lo + kFineStep * static_cast<double>(k));
    }
    return angles;
}

std::vector<FineAngleItem> fine_angle_items(const std::vector<FormatSweep>& sweeps,
                                            const std::vector<std::vector<double>>& fine_lists) {
    std::vector<FineAngleItem> items;
    for (std::size_t f = 0; f < fine_lists.size(); ++f) {
        for (double x : fine_lists[f]) {
            if (sweeps[f].holds(rounded_angle(x))) continue;
            std::size_t index = 0;
            if (item_at(items, x, index) == nullptr) {
                items.push_back(FineAngleItem{x, {f}});
                continue;
            }
            // A format is listed once even if its fine list repeats an angle, so each has a single
            // result slot.
            std::vector<std::size_t>& formats = items[index].formats;
            if (std::find(formats.begin(), formats.end(), f) == formats.end()) {
                formats.push_back(f);
            }
        }
    }
    return items;
}

void merge_fine_results(std::vector<FormatSweep>& sweeps,
                        const std::vector<std::vector<double>>& fine_lists,
                        const std::vector<FineAngleItem>& items,
                        const std::vector<std::vector<FormatResult>>& results) {
    for (std::size_t f = 0; f < fine_lists.size(); ++f) {
        for (double x : fine_lists[f]) {
            // The same test as in fine_angle_items: an angle left out there has no item, and
            // looking it up would fault.
            if (sweeps[f].holds(rounded_angle(x))) continue;
            std::size_t index = 0;
            const FineAngleItem* item = item_at(items, x, index);
            if (item == nullptr) fault("fine angle without an evaluation");
            const auto at = std::find(item->formats.begin(), item->formats.end(), f);
            // The format's place in the item is its place in the results: with formats {0, 2},
            // format 2 reads slot 1.
            const auto position = static_cast<std::size_t>(at - item->formats.begin());
            if (at == item->formats.end() || position >= results[index].size()) {
                fault("fine angle evaluated without the format: index " + std::to_string(position));
            }
            record_angle_result(sweeps[f], x, results[index][position]);
        }
    }
}

}  // namespace kestrine
