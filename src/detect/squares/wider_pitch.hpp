// Gaps spaced like a wider frame. A pair of bright, strong gaps beyond the
// chosen pair, 1.35 to 1.55 frame heights apart, is what a strip of wider
// frames shows; the square reading of such a scan is doubtful, so its
// candidate is kept but not accepted.
#pragma once

#include "detect/squares/gap_line.hpp"
#include "detect/squares/gap_pairs.hpp"

#include <cstdint>
#include <span>

namespace kestrine {

// Whether some left line g1 more than W / 20 left of the chosen left line and
// some right line g2 more than W / 20 right of the chosen right line, both
// scoring at least 0.6 and both brighter than the chosen pair's mean level
// by more than 0.03, have levels within 0.05 of each other and a spacing
// (g2.x - g1.x) / h from 1.35 to 1.55.
bool has_pitch_pair(std::span<const GapLine> lefts, std::span<const GapLine> rights,
                    const GapPair& chosen, double h, std::uint64_t width);

}  // namespace kestrine
