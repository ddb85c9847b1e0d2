// Roll stabilisation: crops that stray from the roll's median setup (or from
// both setups of a two-setup roll) become skipped "roll_outlier" results.
#pragma once

#include "photo_result.hpp"

#include <vector>

namespace kestrine {

void stabilize_roll(std::vector<PhotoResult>& results);

}  // namespace kestrine
