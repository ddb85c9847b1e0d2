// The batch driver and the per-photo job: every photo of a batch is detected
// on the worker pool and yields exactly one result, in batch order.
#pragma once

#include "manifest.hpp"
#include "photo_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

std::vector<PhotoResult> detect_batch_parallel(std::vector<ManifestPhoto> photos,
                                               const DetectSettings& settings,
                                               const std::optional<std::string>& progress_path,
                                               std::uint64_t completed_before,
                                               std::uint64_t total);

}  // namespace kestrine
