// The per-photo pipeline: decodes one preview into the working raster, finds
// the perforation bands and the 35 mm prior, lets the format dispatch choose
// a frame, refines it into the reported crop, asks for the overlay when the
// settings name an overlay directory, and returns the detection record.
// Everything built here lives for this one call. Errors are the decoding
// failures ("failed to open image: {}", "failed to decode image: {}");
// finding nothing is a record, not an error; broken invariants are internal
// faults.
#pragma once

#include "error.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"
#include "manifest.hpp"
#include "photo_detection.hpp"
#include "refined_frame.hpp"

#include <cstdint>
#include <string>

namespace kestrine {

Expected<PhotoDetection> detect_photo(const std::string& path, const std::string& id,
                                      const DetectSettings& settings);

// The brightness from which a spot counts as a perforation hole: the
// 0.999 quantile of the samples less 0.06, kept within [0.7, 0.9].
double white_level(const LumaRaster& raster);

// The record of a photo in which no frame was found, for a working raster
// of width x height.
PhotoDetection nothing_found_detection(std::uint64_t width, std::uint64_t height);

// The caption of a chosen frame: its confidence, angle and component scores
// with two decimals each, as detected (before refinement).
std::string frame_caption(const FrameCandidate& candidate);

// The record of a chosen frame: the format result's candidates and counts,
// the refinement's crop and records, and the reason and code (not accepted,
// below `min_confidence`, or the caption with an empty code).
PhotoDetection found_detection(FormatResult chosen, RefinedFrame refined, double min_confidence,
                               std::uint64_t width, std::uint64_t height);

}  // namespace kestrine
