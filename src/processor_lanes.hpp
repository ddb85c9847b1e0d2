// Whether the processor running the engine has four-lane double arithmetic
// (AVX). The loops that use it are compiled for it function by function and
// chosen at run time, so the build itself stays generic; every lane does the
// scalar operations in the scalar order, so either path gives the same bits.
#pragma once

namespace kestrine {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline bool processor_has_quads() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

}  // namespace kestrine
