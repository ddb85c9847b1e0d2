// For tests only: while a FallbackLanes lives, the four-lane loops are off
// for the whole process and their fallbacks run instead, so that both paths
// are held to the same bits on a processor that has the lanes. Not a setting
// of the engine: nothing outside the tests includes this header.
#pragma once

#include "processor_lanes.hpp"

#include <atomic>

namespace kestrine {

class FallbackLanes {
public:
    FallbackLanes()
        : was_off_(lanes_detail::quads_switched_off.exchange(true, std::memory_order_relaxed)) {}
    ~FallbackLanes() { lanes_detail::quads_switched_off.store(was_off_, std::memory_order_relaxed); }
    FallbackLanes(const FallbackLanes&) = delete;
    FallbackLanes& operator=(const FallbackLanes&) = delete;

private:
    bool was_off_;
};

}  // namespace kestrine
