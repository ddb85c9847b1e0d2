// The generic frame detector over a list of film formats, up to each
// format's refined choice: a coarse sweep of whole-degree rotations (and the
// rotation limit), a fine sweep in quarter degrees around each format's best
// angle, the pool of every candidate the per-angle searches kept and the
// short list of its distinct best boxes; then the boundary fit of the short
// listed boxes (once per box, kept in the boundary cache), each format's best
// finished candidate, and the feature records its validation will read.
// The per-angle, per-item, per-box-group and per-format stages run on the
// worker pool when the context's parallel flag is set, in plain loops
// otherwise, with identical results (except which box groups the best-score
// pruning skips, which follows the order of completion).
#pragma once

#include "detect/detection/angle_sweep.hpp"
#include "detect/detection/boundary_cache.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/detection/format_sweep.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrine {

// One format's state after the sweep.
struct FormatCandidates {
    FormatSweep sweep;
    bool has_result = false;  // the sweep recorded at least one angle
    std::vector<FrameCandidate> pool;
    // At most 24 distinct boxes (64 when broad), best first; empty without
    // a result. Later stages narrow it in place.
    std::vector<FrameCandidate> shortlist;
};

// The per-angle search at the item's angle for the formats it lists, one
// result per listed format in that order. A listed index beyond `formats`
// is an internal fault.
std::vector<FormatResult> evaluate_angle_group(const DetectContext& context,
                                               std::span<const FormatSpec> formats, bool broad,
                                               const FineAngleItem& item);

// One record per format, in the order of `formats`. `broad` is handed to
// every per-angle search and raises the short list to 64 boxes.
std::vector<FormatCandidates> sweep_formats(const DetectContext& context,
                                            std::span<const FormatSpec> formats, bool broad,
                                            double max_angle);

// Every format's sweep record and refined choice (none for a format without
// a result, with an empty short list, or dropped for the prior score).
struct FormatChoices {
    std::vector<FormatCandidates> formats;
    std::vector<std::optional<FrameCandidate>> refined;
};

// How the detector traces: `on` is the trace switch (it also changes what
// the detector prunes), `refine` takes the refine lines.
struct DetectorTrace {
    bool on = false;
    std::function<void(std::string_view)> refine;
};

// The trace switch of the process, refine lines to standard error.
DetectorTrace process_detector_trace();

// Sweeps, short-lists, prunes by `prior_score` when present, fits the short
// listed boxes into `cache`, chooses each format's refined candidate and
// pre-builds the feature records of the choices' angles. `max_angle` bounds
// the sweep (at most 12 degrees) and is handed unchanged to the boundary fit.
FormatChoices detect_format_choices(const DetectContext& context,
                                    std::span<const FormatSpec> formats, bool broad,
                                    BoundaryCache& cache, const std::optional<double>& prior_score,
                                    double max_angle);

FormatChoices detect_format_choices(const DetectContext& context,
                                    std::span<const FormatSpec> formats, bool broad,
                                    BoundaryCache& cache, const std::optional<double>& prior_score,
                                    double max_angle, const DetectorTrace& trace);

}  // namespace kestrine
