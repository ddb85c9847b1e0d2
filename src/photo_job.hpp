// The per-photo job: checks that the preview exists, runs the detection,
// turns its outcome (or its error, or an internal fault inside it) into the
// photo's result, and advances the batch's progress by one step. It never
// fails: a photo never ends the run.
#pragma once

#include "error.hpp"
#include "manifest.hpp"
#include "photo_detection.hpp"
#include "photo_result.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestrine {

// Shared by every job of one batch.
struct BatchProgress {
    BatchProgress(std::uint64_t completed_before, std::optional<std::string> path,
                  std::uint64_t total_photos)
        : counter(completed_before), progress_path(std::move(path)), total(total_photos) {}

    // Guards `counter` and every progress-file write of the batch.
    std::mutex mutex;
    // Photos of the run finished so far.
    std::uint64_t counter;
    const std::optional<std::string> progress_path;
    const std::uint64_t total;
};

PhotoResult process_photo(const ManifestPhoto& photo, const DetectSettings& settings,
                          BatchProgress& progress);
// The same, taking the photo's id into the result instead of a copy of it:
// a large batch then holds every id once.
PhotoResult process_photo(ManifestPhoto&& photo, const DetectSettings& settings,
                          BatchProgress& progress);

// A "failed" result: no confidence, crop, diagnostics or candidates.
PhotoResult failed_result(std::string id, std::string reason, std::string reason_code);

// Test seam, never set by the engine: tests put their own detection in place
// of detect_photo for every job; null restores the real one.
using DetectionFn = Expected<PhotoDetection> (*)(const std::string& path, const std::string& id,
                                                 const DetectSettings& settings);
void set_detection_for_tests(DetectionFn fn);

}  // namespace kestrine
