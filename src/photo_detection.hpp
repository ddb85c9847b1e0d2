// What the detection of one photo hands back to the per-photo job, which
// turns it into the photo's result. When nothing was found the candidate's
// state is none, there is no aspect repair, no mask cleanup, no candidates
// and both counts are 0 (as in a default-constructed record).
#pragma once

#include "frame_candidate.hpp"
#include "refined_frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct PhotoDetection {
    std::optional<AspectRepair> aspect_repair;
    std::string reason;
    std::string reason_code;  // empty when accepted and confident enough
    std::vector<FrameCandidate> candidates;  // the chosen format's list
    std::optional<MaskCleanup> mask_cleanup;
    FrameCandidate candidate;  // the chosen frame as the detector left it
    double confidence = 0.0;
    NormalizedCrop crop;
    std::uint64_t candidate_count = 0;        // from the chosen format
    std::uint64_t evaluated_angle_count = 0;  // from the chosen format
    // The working raster's size, W and H.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

}  // namespace kestrine
