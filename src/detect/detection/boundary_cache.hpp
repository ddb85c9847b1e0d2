// The boundary verdicts of one retry-pass call, by box: the normal pass
// fills it and the broad pass finishes the boxes it already holds instead of
// fitting them again. Entries are only added, never removed. It is written
// by the calling task between parallel stages and only read while tasks run,
// so it has no lock.
#pragma once

#include "detect/boundaries/boundary_check.hpp"
#include "detect/detection/box_key.hpp"

#include <unordered_map>

namespace kestrine {

using BoundaryCache = std::unordered_map<BoxKey, BoundaryCheck, BoxKeyHash>;

}  // namespace kestrine
