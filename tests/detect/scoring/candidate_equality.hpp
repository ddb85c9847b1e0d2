// Bit-for-bit comparison of frame candidates and format results, for the
// tests that check that remembered or resumed work gives exactly what a
// fresh computation gives.
#pragma once

#include "frame_candidate.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrine::testing {

// Compares the 64-bit patterns, unlike operator==: 0.0 and -0.0 count as different, and a NaN
// equals a NaN with the same pattern.
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Every field, reals to the last bit.
inline bool same_candidate(const FrameCandidate& a, const FrameCandidate& b) {
    // The integer edges and the state compare by value. A field added to FrameCandidate has to be
    // added here too, or a difference in it goes unseen.
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           same_bits(a.angle, b.angle) && same_bits(a.confidence, b.confidence) &&
           same_bits(a.edge, b.edge) && same_bits(a.aspect, b.aspect) &&
           same_bits(a.center, b.center) && same_bits(a.area, b.area) &&
           same_bits(a.texture, b.texture) && same_bits(a.symmetry, b.symmetry) &&
           same_bits(a.inside_outside_contrast, b.inside_outside_contrast) &&
           same_bits(a.edge_support, b.edge_support) &&
           same_bits(a.edge_continuity, b.edge_continuity) &&
           same_bits(a.stability, b.stability) && a.state == b.state;
}

// Gives a short text for failure messages. std::to_string prints six decimals and the component
// scores are left out, so two candidates that same_candidate tells apart can still read alike.
inline std::string describe(const FrameCandidate& c) {
    return std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.right) +
           "," + std::to_string(c.bottom) + " at " + std::to_string(c.angle) + " conf " +
           std::to_string(c.confidence) + " state " + std::to_string(c.state);
}

// Checks the chosen candidate and both counts first, so a mismatch there is reported even when the
// kept lists differ in length.
inline void expect_same_result(const FormatResult& a, const FormatResult& b,
                               const std::string& where) {
    EXPECT_TRUE(same_candidate(a.chosen, b.chosen))
        << where << ": chosen " << describe(a.chosen) << " vs " << describe(b.chosen);
    EXPECT_EQ(a.candidate_count, b.candidate_count) << where;
    EXPECT_EQ(a.evaluated_angle_count, b.evaluated_angle_count) << where;
    // The loop indexes both lists by the length of the first, so unequal lengths must end the
    // function here. ASSERT_EQ returns from this helper only; the calling test carries on.
    ASSERT_EQ(a.candidates.size(), b.candidates.size()) << where;
    for (std::size_t i = 0; i < a.candidates.size(); ++i) {
        EXPECT_TRUE(same_candidate(a.candidates[i], b.candidates[i]))
            << where << ": kept " << i << " " << describe(a.candidates[i]) << " vs "
            << describe(b.candidates[i]);
    }
}

}  // namespace kestrine::testing
