// The per-photo pipeline: decodes one preview into the working raster, finds
// the film frame and returns the detection record. Errors are the decoding
// failures; broken invariants are internal faults.
#pragma once

#include "error.hpp"
#include "manifest.hpp"
#include "photo_detection.hpp"

#include <string>

namespace kestrine {

Expected<PhotoDetection> detect_photo(const std::string& path, const std::string& id,
                                      const DetectSettings& settings);

// The record of a photo in which no frame was found.
PhotoDetection nothing_found_detection(std::uint64_t width, std::uint64_t height);

}  // namespace kestrine
