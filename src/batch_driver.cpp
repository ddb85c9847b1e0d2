#include "batch_driver.hpp"

#include "fault.hpp"
#include "photo_job.hpp"
#include "worker_pool.hpp"

#include <algorithm>

namespace kestrine {

std::vector<PhotoResult> detect_batch_parallel(std::vector<ManifestPhoto> photos,
                                               const DetectSettings& settings,
                                               const std::optional<std::string>& progress_path,
                                               std::uint64_t completed_before,
                                               std::uint64_t total) {
    // Fanning out inside one photo only pays when another thread can help.
    DetectSettings batch_settings = settings;
    batch_settings.parallel = worker_count() >= 2;

    BatchProgress progress(completed_before, progress_path, total);

    // One slot per photo, filled by its job wherever and whenever it runs:
    // the results come out in batch order whatever the finishing order.
    std::vector<std::optional<PhotoResult>> slots(photos.size());
    parallel_for_index(photos.size(), true, [&](std::size_t i) {
        slots[i].emplace(process_photo(photos[i], batch_settings, progress));
    });

    const auto collected = static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); }));
    if (collected != photos.size()) {
        fault("expected " + std::to_string(photos.size()) + " total writes, but got " +
              std::to_string(collected));
    }

    std::vector<PhotoResult> results;
    results.reserve(slots.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

}  // namespace kestrine
