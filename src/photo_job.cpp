#include "photo_job.hpp"

#include "detect/detection/detect_photo.hpp"
#include "diagnostics.hpp"
#include "fault.hpp"
#include "numeric.hpp"
#include "progress_file.hpp"
#include "source_location.hpp"

#include <atomic>
#include <sys/stat.h>

namespace kestrine {

namespace {

std::atomic<DetectionFn> g_detection_for_tests{nullptr};

// Follows symbolic links: a link whose target is gone counts as missing.
bool preview_exists(const std::string& path) {
    // Cut short at the NUL, the name would stand for some other file.
    if (path.find('\0') != std::string::npos) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Expected<PhotoDetection> run_detection(const std::string& path, const std::string& id,
                                       const DetectSettings& settings) {
    if (DetectionFn replaced = g_detection_for_tests.load(std::memory_order_acquire)) {
        return replaced(path, id, settings);
    }
    return detect_photo(path, id, settings);
}

PhotoResult detected_result(const PhotoDetection& detection, const DetectSettings& settings) {
    // A confidence that is not a number never reaches the threshold.
    const bool ok = detection.confidence >= settings.minConfidence &&
                    detection.candidate.state == kStateAccepted;
    auto [diagnostics, candidates] = build_diagnostics(detection, settings);

    PhotoResult result;
    result.status = ok ? "ok" : "skipped";
    result.confidence = round_decimals(detection.confidence, 4);
    if (ok) {
        const NormalizedCrop& c = detection.crop;
        result.crop = NormalizedCrop{round_decimals(c.left, 6), round_decimals(c.top, 6),
                                     round_decimals(c.right, 6), round_decimals(c.bottom, 6),
                                     round_decimals(c.angleDegrees, 6)};
    } else {
        result.reason = detection.reason;
        result.reasonCode = detection.reason_code;
    }
    result.diagnostics = std::move(diagnostics);
    result.candidates = std::move(candidates);
    return result;
}

PhotoResult unreported_fault(const std::optional<std::string>& message, const std::string& text,
                             SourceLocation where = SourceLocation::current()) {
    report_fault(where.file_name(), where.line(), message);
    return failed_result({}, "Internal engine error: " + text, "engine_error");
}

// The photo's result, but for its id, which the caller puts in.
PhotoResult photo_outcome(const ManifestPhoto& photo, const DetectSettings& settings) {
    const std::string& id = photo.id;
    try {
        Expected<PhotoDetection> detection =
            preview_exists(photo.path) ? run_detection(photo.path, id, settings)
                                       : Expected<PhotoDetection>(
                                             Error::make("Preview image does not exist"));
        if (detection) return detected_result(*detection, settings);
        // The preview may have vanished while it was being read: that is a
        // missing preview, not an engine error.
        const char* code = preview_exists(photo.path) ? "engine_error" : "preview_missing";
        return failed_result({}, detection.error().joined(), code);
    } catch (const InternalFault& f) {
        // fault() has already written the fault line.
        return failed_result({}, std::string("Internal engine error: ") + f.what(), "engine_error");
    } catch (const std::exception& e) {
        // Any other exception out of the detection is a broken invariant
        // too, but nobody has reported it yet.
        return unreported_fault(e.what(), e.what());
    } catch (...) {
        return unreported_fault(std::nullopt, fault_text(std::current_exception()));
    }
}

// Counts the photo as done and writes the step.
void advance(BatchProgress& progress) {
    // The lock stays usable after a holder failed: the guard releases it on
    // the way out, and the counter keeps what was added.
    std::lock_guard<std::mutex> lock(progress.mutex);
    ++progress.counter;
    write_progress(progress.progress_path, progress.counter, progress.total,
                   "Detecting film frame " + std::to_string(progress.counter) + " of " +
                       std::to_string(progress.total));
}

}  // namespace

PhotoResult failed_result(std::string id, std::string reason, std::string reason_code) {
    PhotoResult result;
    result.id = std::move(id);
    result.status = "failed";
    result.reason = std::move(reason);
    result.reasonCode = std::move(reason_code);
    return result;
}

void set_detection_for_tests(DetectionFn fn) {
    g_detection_for_tests.store(fn, std::memory_order_release);
}

PhotoResult process_photo(const ManifestPhoto& photo, const DetectSettings& settings,
                          BatchProgress& progress) {
    PhotoResult result = photo_outcome(photo, settings);
    result.id = photo.id;
    advance(progress);
    return result;
}

PhotoResult process_photo(ManifestPhoto&& photo, const DetectSettings& settings,
                          BatchProgress& progress) {
    PhotoResult result = photo_outcome(photo, settings);
    result.id = std::move(photo.id);
    advance(progress);
    return result;
}

}  // namespace kestrine
