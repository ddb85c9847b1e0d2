// Recognises a roll scanned in two setups: the confident crops split into
// two coherent groups along the edge on which they spread most, and the two
// groups' median setups lie clearly apart. Anything less keeps the roll in
// single-setup mode.
#pragma once

#include "photo_result.hpp"
#include "roll/roll_setup.hpp"

#include <optional>
#include <vector>

namespace kestrine {

struct TwoSetups {
    RollSetup low;   // the group at or below the split on the chosen edge
    RollSetup high;
};

// nullopt: fewer than six confident crops, no edge spreads more than 0.08,
// two "ok" results share an id, a group is empty or incoherent, or the setups
// lie at most 0.08 apart.
std::optional<TwoSetups> find_two_setups(const std::vector<PhotoResult>& results);

}  // namespace kestrine
