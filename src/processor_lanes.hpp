// Whether the four-lane double arithmetic (AVX) runs. The loops that use it
// are compiled for it function by function and chosen at run time, so the
// build itself stays generic; every lane does the scalar operations in the
// scalar order, so either path gives the same bits.
#pragma once

#include <atomic>

namespace kestrine {

// Whether the processor running the engine has the four lanes (never off
// x86-64).
inline bool processor_has_quads() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

namespace lanes_detail {
// Raised only by tests (fallback_lanes.hpp), so that the fallback loops run
// on processors that have the lanes as well.
inline std::atomic<bool> quads_switched_off{false};
}  // namespace lanes_detail

// Whether a four-lane loop is to run: the processor has the lanes and no
// test switched them off. Callers read it once per call, not per element.
inline bool quads_in_use() {
    static const bool has = processor_has_quads();
    return has && !lanes_detail::quads_switched_off.load(std::memory_order_relaxed);
}

}  // namespace kestrine
