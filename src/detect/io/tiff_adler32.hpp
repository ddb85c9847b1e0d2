// The Adler-32 checksum that ends every zlib stream, for the check of
// Deflate strips and tiles (see image_tiff.cpp): zlib's own, one byte at a
// step, costs as much as a fifth of the decode it checks.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrine {

// The checksum of `n` bytes at `p` continued from `adler` (1 to start), as
// zlib's adler32 gives it; sixteen bytes at a step where SSE2 is there
// (every x86-64).
inline std::uint32_t stream_adler32(std::uint32_t adler, const std::uint8_t* p, std::uint64_t n) {
    constexpr std::uint32_t kBase = 65521;
    std::uint32_t s1 = adler & 0xFFFF;
    std::uint32_t s2 = adler >> 16;
#if defined(__SSE2__)
    // At most 5552 bytes between reductions, as in zlib: no sum overflows.
    constexpr std::uint64_t kBlock = 5552;
    const __m128i zero = _mm_setzero_si128();
    const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i last_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        const std::uint64_t block = std::min(n, kBlock) & ~std::uint64_t{15};
        __m128i sums = zero;      // the bytes so far
        __m128i earlier = zero;   // the sums before each step, added up
        __m128i weighted = zero;  // each byte times its distance from the step's end
        for (std::uint64_t k = 0; k < block; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            earlier = _mm_add_epi32(earlier, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), first_weights));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), last_weights));
        }
        alignas(16) std::uint32_t a[4], b[4], c[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(a), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), earlier);
        _mm_store_si128(reinterpret_cast<__m128i*>(c), weighted);
        const std::uint64_t t2 = std::uint64_t{s2} + std::uint64_t{s1} * block +
                                 16 * (std::uint64_t{b[0]} + b[2]) + std::uint64_t{c[0]} + c[1] + c[2] + c[3];
        s1 = static_cast<std::uint32_t>((std::uint64_t{s1} + a[0] + a[2]) % kBase);
        s2 = static_cast<std::uint32_t>(t2 % kBase);
        p += block;
        n -= block;
    }
#endif
    while (n > 0) {
        const std::uint64_t block = std::min<std::uint64_t>(n, 5552);
        for (std::uint64_t k = 0; k < block; ++k) {
            s1 += p[k];
            s2 += s1;
        }
        s1 %= kBase;
        s2 %= kBase;
        p += block;
        n -= block;
    }
    return s2 << 16 | s1;
}

}  // namespace kestrine
