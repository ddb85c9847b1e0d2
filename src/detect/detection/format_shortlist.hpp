// A format's candidates after the angle sweep: the pool of everything the
// per-angle searches kept, and the short list of its distinct best boxes
// that go on to the boundary fit. Two candidates stand for one box when
// their angles lie within half a degree and their boxes overlap by more
// than 97 % of their union.
#pragma once

#include "detect/detection/format_sweep.hpp"
#include "frame_candidate.hpp"

#include <cstddef>
#include <vector>

namespace kestrine {

inline constexpr std::size_t kShortlistSize = 24;
inline constexpr std::size_t kBroadShortlistSize = 64;

// The kept lists of the sweep, concatenated in their order.
std::vector<FrameCandidate> candidate_pool(const FormatSweep& sweep);

// The pool by score, highest first (a stable sort), without duplicates of
// candidates already listed, cut at `limit` candidates.
std::vector<FrameCandidate> build_shortlist(const std::vector<FrameCandidate>& pool,
                                            std::size_t limit);

}  // namespace kestrine
