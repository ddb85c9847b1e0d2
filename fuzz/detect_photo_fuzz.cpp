// The per-photo job on small drawn rasters with settings from the input: a
// grey image of up to 96 x 96 pixels (a background, a few filled rectangles,
// noise) is written as a BMP, so it reaches the working raster unscaled, and
// detected by the real job with the real detection. Beyond memory safety:
// - no internal fault and no failed result (the preview exists and decodes);
// - the detection's crop lies inside the raster with left < right and
//   top < bottom, its angle and confidence are finite, and every candidate
//   is a non-empty box inside the raster with finite numbers and component
//   scores in [0, 1];
// - an "ok" result carries such a crop, and the reported candidates keep
//   their fractions inside [0, 1];
// - when the input asks for it, the same photo detected with the stages
//   fanned out on the worker pool gives the same result, byte for byte.
// When the settings ask for the roll stabilisation, the drawing and up to
// three more (each the drawing moved by a few pixels, or one drawn from what
// input is left) also make a roll of five to eight photos (the drawings
// repeat: the stabilisation only judges a roll with five accepted crops),
// detected and stabilised as the engine finishes a run:
// - every result and detection holds as above, and the stabilisation moves
//   no crop: a crop stays as it was or is withdrawn as a "roll_outlier", and
//   a result that was not accepted stays as it was;
// - when the input asks for the pool, the roll detected on it by the batch
//   driver gives the same stabilised results, byte for byte.
#include "batch_driver.hpp"
#include "bmp_writer.hpp"
#include "detect/detection/detect_photo.hpp"
#include "fuzz_check.hpp"
#include "manifest_text.hpp"
#include "photo_job.hpp"
#include "results_writer.hpp"
#include "roll/roll_stabilization.hpp"
#include "scratch_dir.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kestrine;
using kestrine::fuzz::require;

constexpr std::uint32_t kLargestSide = 96;

// A real that JSON can carry: a typical value, one from a few interesting
// magnitudes, or any finite double.
double setting_real(FuzzedDataProvider& in) {
    static constexpr std::array<double, 16> kTypical{
        0.0, -0.0, 0.5, 1.0, 2.0, 3.0, 5.0, 10.0, 45.0, 90.0, 0.55, -1.0, -3.0, 100.0, 1e-9, 1e9};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return kTypical[in.ConsumeIntegralInRange<std::size_t>(0, kTypical.size() - 1)];
        case 1: return in.ConsumeFloatingPointInRange<double>(-200.0, 200.0);
        case 2: {
            static constexpr std::array<double, 6> kExtreme{
                std::numeric_limits<double>::max(),
                -std::numeric_limits<double>::max(),
                std::numeric_limits<double>::min(),
                std::numeric_limits<double>::denorm_min(),
                1e300,
                -1e300};
            return kExtreme[in.ConsumeIntegralInRange<std::size_t>(0, kExtreme.size() - 1)];
        }
        default: {
            const double v = in.ConsumeFloatingPoint<double>();
            return std::isfinite(v) ? v : 0.0;
        }
    }
}

std::optional<double> optional_real(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return std::nullopt;
    return setting_real(in);
}

// One of the names the engine knows, or any short text (printable ASCII:
// a manifest holds UTF-8 only).
template <std::size_t N>
std::string setting_name(FuzzedDataProvider& in, const std::array<const char*, N>& names) {
    const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, N);
    if (pick < N) return names[pick];
    std::string text = in.ConsumeRandomLengthString(12);
    for (char& c : text) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    return text;
}

DetectSettings settings_from(FuzzedDataProvider& in) {
    static constexpr std::array<const char*, 11> kFormats{
        "35mm", "half_frame", "6x4.5", "6x6", "6x7", "6x8", "6x9", "6x12", "6x17", "65x24", "auto"};
    static constexpr std::array<const char*, 4> kTargets{"inside_image", "rebate", "sprockets",
                                                         "thin_border"};
    static constexpr std::array<const char*, 2> kInsetModes{"auto", "pixels"};
    static constexpr std::array<const char*, 3> kMaskSafety{"minimal", "nlp_safe", "aggressive"};
    DetectSettings s;
    s.format = setting_name(in, kFormats);
    s.target = setting_name(in, kTargets);
    s.insetPercent = optional_real(in);
    if (in.ConsumeBool()) s.insetMode = setting_name(in, kInsetModes);
    s.insetPixels = optional_real(in);
    s.maskSafety = setting_name(in, kMaskSafety);
    s.aspectLock = in.ConsumeBool();
    s.minConfidence = setting_real(in);
    s.maxRotationDegrees = setting_real(in);
    if (in.ConsumeBool()) s.debugPath = kestrine::fuzz::scratch_dir() + "/overlays";
    s.saveCandidates = in.ConsumeBool();
    s.stabilizeRoll = in.ConsumeBool();
    return s;
}

// A background, up to eight filled rectangles and then, while input lasts,
// noise of a chosen strength added pixel by pixel.
struct Drawing {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> grey;
};

Drawing drawing_from(FuzzedDataProvider& in) {
    Drawing d;
    d.width = in.ConsumeIntegralInRange<std::uint32_t>(1, kLargestSide);
    d.height = in.ConsumeIntegralInRange<std::uint32_t>(1, kLargestSide);
    d.grey.assign(std::size_t{d.width} * d.height, in.ConsumeIntegral<std::uint8_t>());
    const int rectangles = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < rectangles; ++i) {
        std::uint32_t x0 = in.ConsumeIntegralInRange<std::uint32_t>(0, d.width);
        std::uint32_t x1 = in.ConsumeIntegralInRange<std::uint32_t>(0, d.width);
        std::uint32_t y0 = in.ConsumeIntegralInRange<std::uint32_t>(0, d.height);
        std::uint32_t y1 = in.ConsumeIntegralInRange<std::uint32_t>(0, d.height);
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        const std::uint8_t level = in.ConsumeIntegral<std::uint8_t>();
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::fill_n(d.grey.begin() + std::size_t{y} * d.width + x0, x1 - x0, level);
        }
    }
    const int strength = in.ConsumeIntegral<std::uint8_t>();
    for (std::uint8_t& px : d.grey) {
        if (in.remaining_bytes() == 0) break;
        const int noise = (int(in.ConsumeIntegral<std::uint8_t>()) - 128) * strength / 128;
        px = static_cast<std::uint8_t>(std::clamp(int(px) + noise, 0, 255));
    }
    return d;
}

bool in_unit(double v) { return v >= 0.0 && v <= 1.0; }

// The detection records the jobs saw, by photo id, kept through the job's
// test seam (the jobs of a roll run on the worker pool).
std::mutex g_detections_lock;
std::map<std::string, PhotoDetection> g_detections;

Expected<PhotoDetection> detect_and_keep(const std::string& path, const std::string& id,
                                         const DetectSettings& settings) {
    Expected<PhotoDetection> d = detect_photo(path, id, settings);
    if (d) {
        const std::lock_guard<std::mutex> guard(g_detections_lock);
        g_detections.insert_or_assign(id, *d);
    }
    return d;
}

// The record of the photo's last detection, which must exist.
const PhotoDetection& detection_of(const std::string& id) {
    const auto it = g_detections.find(id);
    require(it != g_detections.end(), "a result without a detection");
    return it->second;
}

void check_candidate(const FrameCandidate& c, const Drawing& d, const char* which) {
    const std::string name = which;
    require(c.left < c.right && c.right <= d.width && c.top < c.bottom && c.bottom <= d.height,
            name + " is not a box inside the raster: " + std::to_string(c.left) + " " +
                std::to_string(c.top) + " " + std::to_string(c.right) + " " +
                std::to_string(c.bottom));
    require(std::isfinite(c.angle) && std::isfinite(c.confidence),
            name + " has a non-finite number");
    for (const double score :
         {c.edge, c.aspect, c.center, c.area, c.texture, c.symmetry, c.inside_outside_contrast,
          c.edge_support, c.edge_continuity, c.stability}) {
        require(in_unit(score), name + " has a score outside [0, 1]: " + std::to_string(score));
    }
}

void check_crop(const NormalizedCrop& c, const char* which) {
    const std::string name = which;
    require(in_unit(c.left) && in_unit(c.top) && in_unit(c.right) && in_unit(c.bottom),
            name + " reaches outside the raster");
    require(c.left < c.right && c.top < c.bottom,
            name + " is empty: " + std::to_string(c.left) + " " + std::to_string(c.top) + " " +
                std::to_string(c.right) + " " + std::to_string(c.bottom));
    require(std::isfinite(c.angleDegrees), name + " has a non-finite angle");
}

void check_detection(const PhotoDetection& det, const Drawing& d) {
    require(det.width == d.width && det.height == d.height,
            "the detection's raster size differs from the drawing's");
    check_crop(det.crop, "the detection's crop");
    require(std::isfinite(det.confidence), "a non-finite confidence");
    if (det.candidate.state != kStateNone) check_candidate(det.candidate, d, "the chosen frame");
    for (const FrameCandidate& c : det.candidates) check_candidate(c, d, "a candidate");
}

void check_result(const PhotoResult& r) {
    require(r.status != "failed", "a drawn preview failed: " + r.reason.value_or("") + " (" +
                                      r.reasonCode.value_or("") + ")");
    require(r.status == "ok" || r.status == "skipped", "an unknown status: " + r.status);
    require(r.confidence && std::isfinite(*r.confidence), "a result without a finite confidence");
    require((r.status == "ok") == r.crop.has_value(),
            "a crop on a result that is not ok, or none on one that is");
    if (r.crop) check_crop(*r.crop, "the reported crop");
    if (r.candidates) {
        for (const CandidateBox& b : *r.candidates) {
            require(in_unit(b.left) && in_unit(b.top) && in_unit(b.right) && in_unit(b.bottom) &&
                        std::isfinite(b.angleDegrees) && std::isfinite(b.confidence),
                    "a reported candidate outside the raster or with a non-finite number");
        }
    }
}

// The photos of a roll: each shows one of the drawings, the first being the
// single photo's own.
struct Roll {
    std::vector<Drawing> drawings;
    std::vector<std::size_t> order;
    // Every frame the detection accepts is an accepted crop, whatever its
    // confidence: a roll needs five of them to be judged at all.
    bool any_confidence = false;
};

// The drawing moved by (dx, dy), its border pixels repeated into what the
// move uncovers: the next frame of the same roll, a few pixels off.
Drawing shifted(const Drawing& d, int dx, int dy) {
    Drawing moved = d;
    const auto from = [](std::uint32_t at, int by, std::uint32_t size) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(
            std::int64_t{at} - by, 0, std::int64_t{size} - 1));
    };
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            moved.grey[std::size_t{y} * d.width + x] =
                d.grey[std::size_t{from(y, dy, d.height)} * d.width + from(x, dx, d.width)];
        }
    }
    return moved;
}

// What is left of the input shapes the roll; an input without any left makes
// one too: the drawing three times and moved by (3, -2) pixels twice, every
// frame the detection accepts an accepted crop.
std::optional<Roll> roll_from(FuzzedDataProvider& in, const Drawing& first, bool stabilize) {
    if (!stabilize) return std::nullopt;
    Roll roll;
    roll.drawings.push_back(first);
    roll.any_confidence = !in.ConsumeBool();
    const std::size_t more = 1 + in.ConsumeIntegralInRange<std::size_t>(0, 2);
    const std::size_t photos = 5 + in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < photos; ++i) {
        roll.order.push_back((i + in.ConsumeIntegralInRange<std::size_t>(0, more)) % (more + 1));
    }
    for (std::size_t k = 0; k < more; ++k) {
        if (!in.ConsumeBool()) {
            // Small moves first: 0, -1, 1, -2, ... away from (3, -2).
            const auto move = [&in](int from) {
                const int v = in.ConsumeIntegralInRange<int>(0, 24);
                return from + (v % 2 == 0 ? v / 2 : -(v + 1) / 2);
            };
            const int dx = move(3);
            roll.drawings.push_back(shifted(first, dx, move(-2)));
            continue;
        }
        // Each its share of what is left: the noise of one would take it all.
        const std::vector<std::uint8_t> share =
            in.ConsumeBytes<std::uint8_t>(in.remaining_bytes() / (more - k));
        FuzzedDataProvider own(share.data(), share.size());
        roll.drawings.push_back(drawing_from(own));
    }
    return roll;
}

// With FUZZ_CASE_DIR set, each input also leaves its previews and a manifest
// naming them there, so that a finding can be replayed with the engine
// itself: kestrine-engine $FUZZ_CASE_DIR/manifest.json for the photo alone,
// $FUZZ_CASE_DIR/roll.json for the roll.
void save_case(const DetectSettings& s, const std::vector<std::string>& previews,
               const std::optional<Roll>& roll) {
    const char* dir = std::getenv("FUZZ_CASE_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    const auto preview_path = [&](std::size_t k) {
        return std::string(dir) +
               (k == 0 ? "/preview.bmp" : "/preview-" + std::to_string(k) + ".bmp");
    };
    for (std::size_t k = 0; k < previews.size(); ++k) {
        std::ofstream(preview_path(k), std::ios::binary) << previews[k];
    }
    // The replay writes no overlays into the fuzzer's scratch directory and
    // always reports the candidates.
    Manifest replay;
    replay.version = 1;
    replay.settings = s;
    replay.settings.debugPath.reset();
    replay.settings.saveCandidates = true;
    replay.photos.push_back(ManifestPhoto{"case", preview_path(0)});
    std::ofstream(std::string(dir) + "/manifest.json", std::ios::binary)
        << kestrine::fuzz::manifest_text(replay) + "\n";
    std::filesystem::remove(std::string(dir) + "/roll.json");
    if (!roll) return;
    if (roll->any_confidence) replay.settings.minConfidence = 0.0;
    replay.photos.clear();
    for (std::size_t i = 0; i < roll->order.size(); ++i) {
        replay.photos.push_back(
            ManifestPhoto{"roll-" + std::to_string(i), preview_path(roll->order[i])});
    }
    std::ofstream(std::string(dir) + "/roll.json", std::ios::binary)
        << kestrine::fuzz::manifest_text(replay) + "\n";
}

bool same_crop(const NormalizedCrop& a, const NormalizedCrop& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           a.angleDegrees == b.angleDegrees;
}

// What the stabilisation may do to one result: withdraw an accepted crop,
// nothing else.
void check_stabilized(const PhotoResult& detected, const PhotoResult& stabilized) {
    if (detected.status != "ok") {
        require(results_document({detected}) == results_document({stabilized}),
                "the stabilisation changed a result that was not accepted");
        return;
    }
    if (stabilized.status == "ok") {
        require(stabilized.crop && same_crop(*detected.crop, *stabilized.crop) &&
                    stabilized.confidence == detected.confidence,
                "the stabilisation changed an accepted crop or its confidence");
        return;
    }
    require(stabilized.status == "skipped" &&
                stabilized.reasonCode == std::optional<std::string>("roll_outlier") &&
                !stabilized.crop && stabilized.confidence && *stabilized.confidence <= 0.84,
            "a withdrawn crop is not a skipped roll outlier of capped confidence");
}

void check_roll(const Roll& roll, const DetectSettings& settings,
                const std::vector<std::string>& previews, bool also_on_the_pool) {
    DetectSettings stabilized = settings;
    if (roll.any_confidence) stabilized.minConfidence = 0.0;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < previews.size(); ++k) {
        paths.push_back(
            kestrine::fuzz::write_scratch_file("roll-" + std::to_string(k) + ".bmp", previews[k]));
    }

    // One photo after the other, as a single worker detects them: each
    // drawing once, its result standing for every photo that shows it.
    std::vector<PhotoResult> of_drawing;
    BatchProgress progress(0, std::nullopt, paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string id = "drawing-" + std::to_string(k);
        of_drawing.push_back(process_photo(ManifestPhoto{id, paths[k]}, stabilized, progress));
        check_result(of_drawing.back());
        check_detection(detection_of(id), roll.drawings[k]);
    }
    std::vector<ManifestPhoto> photos;
    std::vector<PhotoResult> results;
    for (std::size_t i = 0; i < roll.order.size(); ++i) {
        photos.push_back(ManifestPhoto{"roll-" + std::to_string(i), paths[roll.order[i]]});
        results.push_back(of_drawing[roll.order[i]]);
        results.back().id = photos.back().id;
    }
    const std::vector<PhotoResult> detected = results;
    stabilize_roll(results);
    for (std::size_t i = 0; i < results.size(); ++i) {
        check_result(results[i]);
        check_stabilized(detected[i], results[i]);
    }
    if (!also_on_the_pool) return;

    std::vector<PhotoResult> pooled =
        detect_batch_parallel(photos, stabilized, std::nullopt, 0, photos.size());
    stabilize_roll(pooled);
    const std::string one_by_one = results_document(results);
    const std::string on_the_pool = results_document(pooled);
    require(one_by_one == on_the_pool,
            "the worker pool changed the roll's results:\n" + one_by_one + "\n" + on_the_pool);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_detection_for_tests(detect_and_keep);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool also_in_parallel = in.ConsumeBool();
    const DetectSettings settings = settings_from(in);
    const Drawing drawing = drawing_from(in);
    const std::string preview =
        kestrine::fuzz::grey_bmp(drawing.width, drawing.height, drawing.grey);
    const std::string path = kestrine::fuzz::write_scratch_file("preview.bmp", preview);
    const std::optional<Roll> roll = roll_from(in, drawing, settings.stabilizeRoll);
    std::vector<std::string> previews{preview};
    if (roll) {
        for (std::size_t k = 1; k < roll->drawings.size(); ++k) {
            const Drawing& d = roll->drawings[k];
            previews.push_back(kestrine::fuzz::grey_bmp(d.width, d.height, d.grey));
        }
    }
    save_case(settings, previews, roll);

    g_detections.clear();
    BatchProgress progress(0, std::nullopt, 1);
    const PhotoResult result = process_photo(ManifestPhoto{"fuzz", path}, settings, progress);
    check_result(result);
    check_detection(detection_of("fuzz"), drawing);

    if (also_in_parallel) {
        DetectSettings fanned_out = settings;
        fanned_out.parallel = true;
        BatchProgress again(0, std::nullopt, 1);
        const PhotoResult parallel_result =
            process_photo(ManifestPhoto{"fuzz", path}, fanned_out, again);
        const std::string serial_text = results_document({result});
        const std::string parallel_text = results_document({parallel_result});
        require(serial_text == parallel_text,
                "the worker pool changed the result:\n" + serial_text + "\n" + parallel_text);
    }
    if (roll) check_roll(*roll, settings, previews, also_in_parallel);
    return 0;
}
