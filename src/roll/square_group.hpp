// Recognises a coherent group of near-square crops of another height within
// a roll of one setup (square frames scanned among others), so that its
// confident members are not withdrawn for differing from the roll's median.
#pragma once

#include "photo_result.hpp"
#include "roll/roll_setup.hpp"

#include <optional>
#include <vector>

namespace kestrine {

struct SquareGroup {
    // Median position of the group; right and bottom follow from the median
    // width and height, so that the setup keeps the group's typical size.
    RollSetup setup;
    double width = 0.0;
    double height = 0.0;
};

// The valid square group of the roll, given the median crop height of all
// "ok" crops. nullopt when two "ok" results share an id, a confident "ok"
// result has no crop, most confident crops are not of the roll's height,
// fewer than three are far from it, or those far crops do not form a
// near-square group in which more than half (at least three) are members.
std::optional<SquareGroup> find_square_group(const std::vector<PhotoResult>& results,
                                             double median_height);

bool is_square_member(const SquareGroup& group, const NormalizedCrop& crop);

}  // namespace kestrine
