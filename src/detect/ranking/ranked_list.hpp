// The best frame rectangles of one format at one angle, best first, as the
// ranking hands them to the candidate search and the format validation. Edge
// positions are 16-bit: the working raster never exceeds 1200 pixels a side,
// and four of them pack into the one 64-bit word that keys the rectangle memo
// and feeds the rectangle scorer.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrine {

// left and right lie on column lines, top and bottom on row lines;
// left < right and top < bottom.
struct RankedRect {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t right = 0;
    std::uint16_t bottom = 0;

    friend bool operator==(const RankedRect&, const RankedRect&) = default;
};

// left | top << 16 | right << 32 | bottom << 48.
constexpr std::uint64_t pack_rect(const RankedRect& r) {
    return std::uint64_t{r.left} | std::uint64_t{r.top} << 16 | std::uint64_t{r.right} << 32 |
           std::uint64_t{r.bottom} << 48;
}

constexpr RankedRect unpack_rect(std::uint64_t packed) {
    return {static_cast<std::uint16_t>(packed), static_cast<std::uint16_t>(packed >> 16),
            static_cast<std::uint16_t>(packed >> 32), static_cast<std::uint16_t>(packed >> 48)};
}

struct RankedList {
    std::vector<RankedRect> rects;  // best first
    // Every rectangle that had a stored aspect fit and reached the minimum
    // area, whether or not it made the list.
    std::uint64_t considered = 0;

    friend bool operator==(const RankedList&, const RankedList&) = default;
};

}  // namespace kestrine
