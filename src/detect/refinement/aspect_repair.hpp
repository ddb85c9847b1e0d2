// The last step of the refinement: compares the crop's aspect ratio with the
// one the film format expects and, for "inside_image" with aspectLock on,
// cuts a nearly square crop to an exact square, gives back part of a peeled
// edge or trims the long side within a cap that maskSafety chooses. Always
// returns the record that says what was decided; the repaired box only when
// edges moved.
#pragma once

#include "detect/refinement/crop_box.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "manifest.hpp"
#include "refined_frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct AspectRepairOutcome {
    AspectRepair record;
    std::optional<CropBox> repaired;
};

// `current` is the crop's pixel box and `before_ratio` its width over height;
// `pre_peel` the box before the band peeling, `peeled` what the peeling took
// off each edge; `holder_side` the side a holder edge placed during the
// automatic cleanup (kHolderSideNone when it did not run). The peeling's band
// test and the split of a square cut read `raster_in_use`; the perforation
// rows are looked for in the working raster.
AspectRepairOutcome repair_aspect(const FrameCandidate& chosen, const CropBox& current,
                                  double before_ratio, const CropBox& pre_peel,
                                  const EdgePixels& peeled, std::uint8_t holder_side,
                                  const LumaRaster& raster_in_use,
                                  const LumaRaster& working_raster,
                                  const DetectSettings& settings);

// The record, with the three ratios rounded half away from zero to 6
// decimals.
AspectRepair aspect_repair_record(bool enabled, const std::string& format,
                                  std::optional<double> expected_ratio, double before,
                                  double after, std::vector<std::string> edges,
                                  std::string strategy, std::string reason);

// The ratio (width over height) that the format asks of the chosen box: of a
// format with both orientations the one nearer the box's own ratio; for
// "auto" a square, but only for a box within 4 % of square. None for formats
// whose crops are not repaired.
std::optional<double> expected_aspect_ratio(const std::string& format,
                                            const FrameCandidate& chosen);

// Percent of the chosen box's side that a repair may move an edge by.
double mask_safety_cap_percent(const std::string& mask_safety);

}  // namespace kestrine
