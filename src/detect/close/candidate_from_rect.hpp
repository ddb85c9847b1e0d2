// The close 35 mm fits end in a rectangle given by its distances from the four
// image borders; this turns it into a scored, accepted candidate. Only the
// texture can refuse it: an empty opening or a blank strip of film is no frame.
#pragma once

#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <cstdint>
#include <optional>

namespace kestrine {

// Distances of the frame's edges from the image borders, in pixels: the box
// is [left, W - right) x [top, H - bottom).
struct FrameInsets {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;

    bool operator==(const FrameInsets&) const = default;
};

// A result holding the one accepted candidate (kept and chosen, counts 1 and
// 1, stability 0), scored for a 3:2 frame near the image centre; `edge`,
// `support` and `continuity` come from the fit. None when the texture inside
// is below 0.05, or when the insets leave no box.
std::optional<FormatResult> candidate_from_rect(const LumaRaster& raster, const FrameInsets& insets,
                                                double angle, double edge, double support,
                                                double continuity);

}  // namespace kestrine
