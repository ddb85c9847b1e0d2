// Turns one photo's detection into the optional diagnostics and alternative
// candidates of its result. Both are reported only when the settings ask for
// them and the detector found a frame (accepted or not); every reported
// number is rounded here except the mask-cleanup and aspect-repair records,
// whose builders already rounded them.
#pragma once

#include "manifest.hpp"
#include "photo_detection.hpp"
#include "photo_result.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrine {

// The engine version text reported in every diagnostics record.
inline constexpr std::string_view kEngineVersion = "kest-v0.5.0";

using DiagnosticsAndCandidates =
    std::pair<std::optional<ResultDiagnostics>, std::optional<std::vector<CandidateBox>>>;

// Both absent unless `saveCandidates` is set and the chosen candidate's state
// is not "none". The candidate boxes follow the detection's order, their
// pixel edges as fractions of the working raster's width and height.
DiagnosticsAndCandidates build_diagnostics(const PhotoDetection& detection,
                                           const DetectSettings& settings);

}  // namespace kestrine
