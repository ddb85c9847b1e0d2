// A candidate frame and the outcome for one film format: plain values that
// the detectors fill and move into the photo's detection record. A caller
// that needs "no result" for a format holds an empty optional FormatResult.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrine {

// Acceptance state of a candidate.
enum : std::uint8_t {
    kStateNotAccepted = 0,  // found but not accepted
    kStateAccepted = 1,     // scored (and, after validation, accepted)
    kStateNone = 2,         // no candidate
};

struct FrameCandidate {
    // Pixel edges in the working raster turned by `angle` about its centre;
    // width = right - left, height = bottom - top.
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    double angle = 0.0;  // degrees
    double confidence = 0.0;
    // The ten component scores, each in [0, 1]. The results document lists
    // them in another order (ResultScores).
    double edge = 0.0;
    double aspect = 0.0;
    double center = 0.0;
    double area = 0.0;
    double texture = 0.0;
    double symmetry = 0.0;
    double inside_outside_contrast = 0.0;
    double edge_support = 0.0;
    double edge_continuity = 0.0;
    double stability = 0.0;
    std::uint8_t state = kStateNone;
};

struct FormatResult {
    std::vector<FrameCandidate> candidates;  // order set by the producer
    FrameCandidate chosen;                   // state kStateNone when there is none
    std::uint64_t candidate_count = 0;
    std::uint64_t evaluated_angle_count = 0;
};

}  // namespace kestrine
