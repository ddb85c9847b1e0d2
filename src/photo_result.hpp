// The records the engine reports for each photo. Member order is the order
// of the JSON members in the results document; an absent optional member is
// left out of the document. Reported numbers are already rounded
// (round_decimals) when they are stored here.
#pragma once

#include "refined_frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// The ten scores in report order (which differs from FrameCandidate's).
struct ResultScores {
    double edge = 0.0;
    double aspect = 0.0;
    double area = 0.0;
    double center = 0.0;
    double symmetry = 0.0;
    double texture = 0.0;
    double insideOutsideContrast = 0.0;
    double edgeSupport = 0.0;
    double edgeContinuity = 0.0;
    double stability = 0.0;
};

// Set by the roll stabilisation only.
struct RollDiagnostics {
    double distanceFromMedian = 0.0;
};

struct ResultDiagnostics {
    std::string engineVersion;
    std::string format;
    std::string target;
    std::string maskSafety;
    std::uint64_t candidateCount = 0;
    std::uint64_t evaluatedAngleCount = 0;
    ResultScores scores;
    std::optional<MaskCleanup> maskCleanup;
    std::optional<AspectRepair> aspectRepair;
    std::optional<RollDiagnostics> roll;
};

struct CandidateBox {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double angleDegrees = 0.0;
    double confidence = 0.0;
};

struct PhotoResult {
    std::string id;
    std::string status;                  // "ok", "skipped" or "failed"
    std::optional<double> confidence;    // "ok" and "skipped"
    std::optional<NormalizedCrop> crop;  // "ok" only
    std::optional<std::string> reason;   // "skipped" and "failed"
    std::optional<std::string> reasonCode;
    // Both only with saveCandidates and a found frame.
    std::optional<ResultDiagnostics> diagnostics;
    std::optional<std::vector<CandidateBox>> candidates;
};

}  // namespace kestrine
