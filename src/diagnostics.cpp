/*
 * Copies a detection into the records that the result reports, rounding on the way. The scores
 * come from the chosen candidate alone, while the boxes come from the detection's whole candidate
 * list. Pixel edges are divided by the working raster's size, so the boxes do not depend on its
 * resolution.
 */
#include "diagnostics.hpp"

#include "numeric.hpp"

#include <string>

namespace kestrine {

namespace {

// The report lists the scores in its own order, not the candidate's.
ResultScores reported_scores(const FrameCandidate& c) {
    ResultScores s;
    s.edge = round_decimals(c.edge, 4);
    s.aspect = round_decimals(c.aspect, 4);
    s.area = round_decimals(c.area, 4);
    s.center = round_decimals(c.center, 4);
    s.symmetry = round_decimals(c.symmetry, 4);
    s.texture = round_decimals(c.texture, 4);
    s.insideOutsideContrast = round_decimals(c.inside_outside_contrast, 4);
    s.edgeSupport = round_decimals(c.edge_support, 4);
    s.edgeContinuity = round_decimals(c.edge_continuity, 4);
    s.stability = round_decimals(c.stability, 4);
    return s;
}

// A left edge at 150 in a raster 1200 wide is reported as 0.125. Edges and angle keep six
// decimals, since four would be coarser than a pixel on a raster wider than 10000; the confidence
// keeps four, like the scores.
CandidateBox reported_box(const FrameCandidate& c, double width, double height) {
    CandidateBox box;
    box.left = round_decimals(static_cast<double>(c.left) / width, 6);
    box.top = round_decimals(static_cast<double>(c.top) / height, 6);
    box.right = round_decimals(static_cast<double>(c.right) / width, 6);
    box.bottom = round_decimals(static_cast<double>(c.bottom) / height, 6);
    box.angleDegrees = round_decimals(c.angle, 6);
    box.confidence = round_decimals(c.confidence, 4);
    return box;
}

}  // namespace

DiagnosticsAndCandidates build_diagnostics(const PhotoDetection& detection,
                                           const DetectSettings& settings) {
    // The empty braces leave both optionals without a value. Past this point the list is present
    // even when it holds no boxes, so "not reported" and "no candidates" stay distinct.
    if (!settings.saveCandidates || detection.candidate.state == kStateNone) return {};

    ResultDiagnostics diagnostics;
    diagnostics.engineVersion = std::string(kEngineVersion);
    diagnostics.format = settings.format;
    diagnostics.target = settings.target;
    diagnostics.maskSafety = settings.maskSafety;
    diagnostics.candidateCount = detection.candidate_count;
    diagnostics.evaluatedAngleCount = detection.evaluated_angle_count;
    diagnostics.scores = reported_scores(detection.candidate);
    diagnostics.maskCleanup = detection.mask_cleanup;
    diagnostics.aspectRepair = detection.aspect_repair;

    const double width = static_cast<double>(detection.width);
    const double height = static_cast<double>(detection.height);
    std::vector<CandidateBox> boxes;
    boxes.reserve(detection.candidates.size());
    for (const FrameCandidate& c : detection.candidates) {
        boxes.push_back(reported_box(c, width, height));
    }
    return {std::move(diagnostics), std::move(boxes)};
}

}  // namespace kestrine
