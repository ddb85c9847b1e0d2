#include "roll/two_setups.hpp"

#include "numeric.hpp"
#include "roll/roll_results.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

// Spreads up to this much are one setup's scatter, not a second setup.
constexpr double kSetupSpread = 0.08;
// A crop this close to its group's setup supports the group.
constexpr double kGroupTolerance = 0.02;

struct Split {
    CropEdgeSelector edge = nullptr;
    double mid = 0.0;
};

// The edge whose spread between the third-lowest and third-highest value
// (two crops on either side may stray) is the largest above the floor; the
// earlier edge wins a tie.
std::optional<Split> choose_split(const std::vector<NormalizedCrop>& crops) {
    std::optional<Split> chosen;
    double best = kSetupSpread;
    const std::size_t n = crops.size();
    std::vector<double> x(n);
    for (CropEdgeSelector edge : crop_edge_selectors) {
        for (std::size_t i = 0; i < n; ++i) x[i] = edge(crops[i]);
        std::sort(x.begin(), x.end(), TotalLess{});
        const double spread = x[n - 3] - x[2];
        if (spread > best) chosen = Split{edge, (x[2] + x[n - 3]) * 0.5};
        best = std::fmax(best, spread);
    }
    return chosen;
}

// The group's median setup when at least three crops and more than half of
// the group lie near it.
std::optional<RollSetup> coherent_setup(const std::vector<NormalizedCrop>& group) {
    if (group.empty()) return std::nullopt;
    const RollSetup s = median_crop(group);
    std::size_t near = 0;
    for (const NormalizedCrop& c : group)
        if (edge_distance(c, s) <= kGroupTolerance) ++near;
    if (near >= 3 && 2 * near > group.size()) return s;
    return std::nullopt;
}

}  // namespace

std::optional<TwoSetups> find_two_setups(const std::vector<PhotoResult>& results) {
    const std::vector<NormalizedCrop> confident = confident_ok_crops(results);
    if (confident.size() < 6) return std::nullopt;
    const std::optional<Split> split = choose_split(confident);
    if (!split) return std::nullopt;
    if (has_duplicate_ok_ids(results)) return std::nullopt;

    std::vector<NormalizedCrop> low;
    std::vector<NormalizedCrop> high;
    for (const NormalizedCrop& c : confident) (split->edge(c) <= split->mid ? low : high).push_back(c);

    const std::optional<RollSetup> p = coherent_setup(low);
    if (!p) return std::nullopt;
    const std::optional<RollSetup> q = coherent_setup(high);
    if (!q) return std::nullopt;
    if (!(edge_distance(*p, *q) > kSetupSpread)) return std::nullopt;
    return TwoSetups{*p, *q};
}

}  // namespace kestrine
