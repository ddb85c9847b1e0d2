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

    // One result per photo, filled by its job wherever and whenever it runs:
    // the results come out in batch order whatever the finishing order. The
    // flags are bytes, not a vector<bool>, since the jobs set them from
    // several threads at once.
    std::vector<PhotoResult> results(photos.size());
    std::vector<unsigned char> filled(photos.size(), 0);
    parallel_for_index(photos.size(), true, [&](std::size_t i) {
        // The photo's id moves into its result, and its path goes with the
        // rest of its record: a large batch holds neither twice.
        results[i] = process_photo(std::move(photos[i]), batch_settings, progress);
        photos[i] = ManifestPhoto{};
        filled[i] = 1;
    });

    const auto collected = static_cast<std::size_t>(std::count(filled.begin(), filled.end(), 1));
    if (collected != photos.size()) {
        fault("expected " + std::to_string(photos.size()) + " total writes, but got " +
              std::to_string(collected));
    }

    return results;
}

}  // namespace kestrine
