/*
 * Tests each line against those after it; the order of the result matters, since the ranking
 * numbers rectangles by pair index.
 */
#include "detect/ranking/line_pairs.hpp"

namespace kestrine {

std::vector<LinePair> line_pairs_in_range(std::span<const std::uint64_t> lines, std::uint64_t dim) {
    // For dim = 1000 gaps of 250 to 995 pass; below dim = 4 the minimum is 0.
    const std::uint64_t min_gap = dim / 4;
    const double max_gap = 0.995 * static_cast<double>(dim);
    std::vector<LinePair> pairs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const LinePair pair{lines[i], lines[j]};
            const std::uint64_t gap = pair.gap();
            if (gap >= min_gap && static_cast<double>(gap) <= max_gap) pairs.push_back(pair);
        }
    }
    return pairs;
}

}  // namespace kestrine
