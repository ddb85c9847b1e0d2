// The engine's input records: the manifest, its photos and the detection
// settings. Read once (manifest_reader.hpp) and read-only afterwards, except
// the run-time `parallel` flag that the batch driver sets in its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct DetectSettings {
    std::string format;
    std::string target;
    std::optional<double> insetPercent;
    std::optional<std::string> insetMode;
    std::optional<double> insetPixels;
    std::string maskSafety = "minimal";
    bool aspectLock = true;
    double minConfidence = 0.0;
    double maxRotationDegrees = 0.0;
    std::optional<std::string> debugPath;
    bool saveCandidates = false;
    bool stabilizeRoll = false;
    std::optional<std::string> progressPath;
    // Never read from JSON: true while a batch runs on a pool of two or more
    // threads, so that the detection may fan out inside one photo.
    bool parallel = false;
};

struct ManifestPhoto {
    std::string id;
    std::string path;
};

struct Manifest {
    std::uint32_t version = 0;
    DetectSettings settings;
    std::vector<ManifestPhoto> photos;
};

}  // namespace kestrine
