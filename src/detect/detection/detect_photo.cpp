#include "detect/detection/detect_photo.hpp"

namespace kestrine {

PhotoDetection nothing_found_detection(std::uint64_t width, std::uint64_t height) {
    PhotoDetection d;
    d.reason = "No plausible film frame boundary found";
    d.reason_code = "no_boundary";
    d.candidate.state = kStateNone;
    d.width = width;
    d.height = height;
    return d;
}

// Decoding and the detectors are not wired in yet: every photo answers with
// the nothing-found record.
Expected<PhotoDetection> detect_photo(const std::string&, const std::string&,
                                      const DetectSettings&) {
    return nothing_found_detection(0, 0);
}

}  // namespace kestrine
