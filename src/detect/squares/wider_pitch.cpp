/*
 * Searches the lines outside the chosen pair for one bright, strong pair at a wider frame's
 * spacing, and stops at the first match.
 */
#include "detect/squares/wider_pitch.hpp"

#include <cmath>

namespace kestrine {

bool has_pitch_pair(std::span<const GapLine> lefts, std::span<const GapLine> rights,
                    const GapPair& chosen, double h, std::uint64_t width) {
    // Added to the outer line, never subtracted, so the unsigned positions cannot wrap below zero.
    // A width of 2000 gives 100.
    const std::uint64_t margin = width / 20;
    const double threshold = (chosen.left.level + chosen.right.level) / 2.0 + 0.03;
    const auto strong = [&](const GapLine& g) { return g.score >= 0.6 && g.level > threshold; };
    for (const GapLine& g1 : lefts) {
        if (!(g1.x + margin < chosen.left.x) || !strong(g1)) continue;
        for (const GapLine& g2 : rights) {
            if (!(chosen.right.x + margin < g2.x) || !strong(g2)) continue;
            if (!(std::fabs(g1.level - g2.level) < 0.05)) continue;
            const double spacing = (static_cast<double>(g2.x) - static_cast<double>(g1.x)) / h;
            if (spacing >= 1.35 && spacing <= 1.55) return true;
        }
    }
    return false;
}

}  // namespace kestrine
