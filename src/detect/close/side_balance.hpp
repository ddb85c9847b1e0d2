// Brightness steps across the sides of a chosen box, read through a nearest
// view at the box's angle: how much brighter the outside of a side is than its
// inside, and how flat the picture just inside it is. The 35 mm geometry check
// uses them to tell a frame edge on dark scanner bed from a frame cut short.
// Sides are numbered 0 left, 1 top, 2 right, 3 bottom; depths count inward
// from the outermost line inside the box (negative depths lie outside).
#pragma once

#include <cstdint>
#include <span>

#include "detect/io/view_samplers.hpp"

namespace kestrine {

inline constexpr unsigned kBoxLeft = 0;
inline constexpr unsigned kBoxTop = 1;
inline constexpr unsigned kBoxRight = 2;
inline constexpr unsigned kBoxBottom = 3;

// The mean of the three samples at depths first, first + 1 and first + 2 of
// one side at position p.
double side_mean3(const SideSample& sides, unsigned side, std::uint64_t p, std::int64_t first);

// The sum over the positions p0 .. p1 - 1 of the side's step value
// clamp(150 * (mean at depths -3..-1 - mean at depths 0..2), -1, 1), which is
// positive where the outside is brighter. An empty range sums to zero.
double step_balance_sum(std::uint64_t p0, std::uint64_t p1, const SideSample& sides, unsigned side);

// step_balance_sum over the side's inner span (4 pixels in from each end of
// the side) divided by the span's length. A box too small for a span divides
// zero by zero and answers not-a-number, which fails every threshold test.
double mean_side_balance(const SideSample& sides, unsigned side);

struct SideLevels {
    double inside_level = 0.0;   // median of the per-position means at depths 7..9
    double inside_spread = 0.0;  // median distance of those means from the level
    double outside_level = 0.0;  // median of the samples at depth -3
};

// The levels just inside and just outside one side over its inner span.
SideLevels side_levels(const SideSample& sides, unsigned side);

// Whether one of the given sides, taken in order, has a flat bright inside
// (level >= 0.4, spread < 0.015) above a clearly darker outside that is not
// black (0.2 < outside < level - 0.07): the picture goes on past a dark band
// rather than ending at the film's edge.
bool has_flat_side_step(const SideSample& sides, std::span<const unsigned> side_list);

}  // namespace kestrine
