// Ranks the frame rectangles of one raster for a film format before anything
// costly is measured. Every rectangle with its left and right edges on two
// column lines and its top and bottom edges on two row lines is scored by a
// cheap formula:
//   0.5 * aspect fit + 0.3 * edge strength + 0.1 * centring
//   + 0.1 * area score (only for frames covering 15 % to 99.5 % of the raster)
//   - penalty
// and the K best are returned, best first. Scores compare by the IEEE total
// order; equal scores keep the rectangle of the earlier column pair, then the
// earlier row pair. Frames under 15 % of the raster area and frames whose
// aspect has no stored fit are never considered.
#pragma once

#include "detect/ranking/format_table.hpp"
#include "detect/ranking/ranked_list.hpp"
#include "detect/scoring/gradient_profiles.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrine {

// The K best rectangles (K >= 1) of a width x height raster whose candidate
// lines and profiles are `profiles`. The raster is at most 1200 pixels wide:
// the aspect-fit cache holds no wider frames.
RankedList rank_format_candidates(std::uint64_t width, std::uint64_t height,
                                  const GradientProfiles& profiles, const FormatSpec& spec,
                                  std::size_t k, double penalty);

// The 1000 best rectangles, without penalty, of each of five formats at once,
// in the order of the specs: each list equals rank_format_candidates(width,
// height, profiles, spec, 1000, 0.0), rectangle for rectangle and in its
// count. Cheaper than five calls because the enumeration of the rectangles
// is shared.
std::array<RankedList, 5> rank_frame_candidates(std::uint64_t width, std::uint64_t height,
                                                const GradientProfiles& profiles,
                                                std::span<const FormatSpec, 5> specs);

}  // namespace kestrine
