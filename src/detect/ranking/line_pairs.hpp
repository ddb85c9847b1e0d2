// Pairs of candidate lines that can be opposite edges of a frame: at least a
// quarter of the raster apart and no more than 99.5 % of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine {

struct LinePair {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    std::uint64_t gap() const { return second - first; }

    friend bool operator==(const LinePair&, const LinePair&) = default;
};

// For i over the lines and j over the lines after i, in this order: the pairs
// whose gap lies in [floor(dim / 4), 0.995 * dim], both ends inclusive. The
// gap is unsigned, so a pair that runs backwards (an unsorted list) wraps to
// an enormous gap and is left out.
std::vector<LinePair> line_pairs_in_range(std::span<const std::uint64_t> lines, std::uint64_t dim);

}  // namespace kestrine
