/*
 * Runs one photo from file path to detection record. detect_photo decodes the raster, gathers what
 * the detectors share (bands, prior, border level) into one context, and lets choose_frame pick a
 * frame. Without a frame it ends in nothing_found_detection; with one, the frame is refined and
 * found_detection turns both results into the record. The raster has to outlive the choice and the
 * refinement, since both work on its pixels. Both endings first offer the overlay to
 * write_overlay, so a photo with no frame can get one too.
 */
#include "detect/detection/detect_photo.hpp"

#include "debug_text.hpp"
#include "detect/detection/detect_by_format.hpp"
#include "detect/detection/detect_context.hpp"
#include "detect/io/raster_stats.hpp"
#include "detect/io/working_raster.hpp"
#include "detect/ranking/format_table.hpp"
#include "detect/refinement/refine_frame.hpp"
#include "detect/sprockets/perforation_bands.hpp"
#include "detect/sprockets/perforation_prior.hpp"
#include "svg_overlay.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kestrine {

namespace {

constexpr const char* kNothingFoundReason = "No plausible film frame boundary found";

// The detectors that the setting `format` asks for, bounded by
// `maxRotationDegrees`; the chosen format's result, or none.
std::optional<FormatResult> choose_frame(const DetectContext& context, const FormatSpec& spec,
                                         const DetectSettings& settings) {
    // The spec is passed beside settings.format and must belong to it; detect_photo derives it
    // from the same setting just before.
    return detect_by_format(context, settings.format, spec, settings.maxRotationDegrees);
}

// The overlay is advisory: a failure to write it changes nothing.
void write_overlay(const DetectSettings& settings, const std::string& id, const std::string& path,
                   const OverlayInfo& info) {
    // Without a debug path nothing is written, so callers can call this unconditionally.
    if (!settings.debugPath) return;
    (void)write_overlay_svg(*settings.debugPath, id, path, info);
}

}  // namespace

double white_level(const LumaRaster& raster) {
    // A 0.999 quantile of 0.90 gives 0.84; 0.98 gives 0.92, cut to 0.9; 0.70 gives 0.64, raised to
    // 0.7. Using a quantile rather than the maximum keeps a few stray bright samples from setting
    // the level.
    return std::min(std::max(quantile(raster.samples, 0.999) - 0.06, 0.7), 0.9);
}

PhotoDetection nothing_found_detection(std::uint64_t width, std::uint64_t height) {
    PhotoDetection d;
    d.reason = kNothingFoundReason;
    d.reason_code = "no_boundary";
    d.candidate.state = kStateNone;
    d.confidence = 0.0;
    // The crop spans the whole normalized range, so the record holds a full-picture crop even
    // though no frame was found.
    d.crop = NormalizedCrop{0.0, 0.0, 1.0, 1.0, 0.0};
    d.width = width;
    d.height = height;
    return d;
}

std::string frame_caption(const FrameCandidate& c) {
    const auto two = [](double v) { return fixed_real(v, 2); };
    return "confidence " + two(c.confidence) + " angle " + two(c.angle) + " edge " + two(c.edge) +
           " aspect " + two(c.aspect) + " center " + two(c.center) + " area " + two(c.area) +
           " texture " + two(c.texture) + " symmetry " + two(c.symmetry) + " inside/outside " +
           two(c.inside_outside_contrast) + " support " + two(c.edge_support) + " continuity " +
           two(c.edge_continuity);
}

PhotoDetection found_detection(FormatResult chosen, RefinedFrame refined, double min_confidence,
                               std::uint64_t width, std::uint64_t height) {
    // This refers into the by-value parameter. Moving chosen.candidates further down leaves it
    // valid, because the chosen candidate is a separate member.
    const FrameCandidate& c = chosen.chosen;
    std::string caption = frame_caption(c);
    PhotoDetection d;
    // The state is tested before the confidence, so an unaccepted frame is reported as unverified
    // whatever its score: at 0.59 with a minimum of 0.5 it would otherwise pass as a good
    // detection. An accepted frame at 0.55 with a minimum of 0.6 gets the low confidence reason,
    // and one exactly at the minimum passes.
    if (c.state == kStateNotAccepted) {
        d.reason = "Unverified or incomplete frame boundary: " + caption;
        d.reason_code = "boundary_unverified";
    } else if (!(c.confidence >= min_confidence)) {
        // Written as "not at least" so that a confidence that is not a number
        // is low too, as the job that reports it treats it.
        d.reason = "Low confidence: " + caption;
        d.reason_code = "low_confidence";
    } else {
        // The code is left at its default here, which is how a record without objections differs
        // from the other two.
        d.reason = std::move(caption);
    }
    d.aspect_repair = std::move(refined.aspect_repair);
    d.mask_cleanup = std::move(refined.mask_cleanup);
    d.candidate = c;
    // Confidence and candidate are those of the detection; from the refinement come just the crop
    // and the two repair records.
    d.confidence = c.confidence;
    d.crop = refined.crop;
    d.candidate_count = chosen.candidate_count;
    d.evaluated_angle_count = chosen.evaluated_angle_count;
    d.candidates = std::move(chosen.candidates);
    d.width = width;
    d.height = height;
    return d;
}

Expected<PhotoDetection> detect_photo(const std::string& path, const std::string& id,
                                      const DetectSettings& settings) {
    // The decoded pixels are folded into the raster as they arrive and are
    // gone before any detector runs.
    Expected<LumaRaster> decoded = decode_working_raster(path);
    // A decoding failure returns before any overlay is written, so such a photo leaves no overlay
    // behind.
    if (!decoded) return decoded.error();
    const LumaRaster raster = std::move(decoded.value());
    const std::uint64_t width = raster.width;
    const std::uint64_t height = raster.height;

    const FormatSpec spec = format_spec(settings.format);
    const double white = white_level(raster);
    // The order matters: the white level feeds the band search, and the prior is estimated from
    // the bands before they are moved into the context below.
    std::vector<PerforationBand> bands = find_perforation_bands(raster, white);
    std::optional<PerforationPrior> prior = estimate_perforation_prior(raster, bands);
    const double border_level = border_median(raster);
    const DetectContext context = new_detect_context(std::move(prior), std::move(bands), raster,
                                                     border_level, settings.parallel);

    std::optional<FormatResult> chosen = choose_frame(context, spec, settings);

    if (!chosen) {
        // The overlay gets neither a frame nor a crop, just the size and the same reason text that
        // the record carries.
        write_overlay(settings, id, path,
                      OverlayInfo{width, height, std::nullopt, std::nullopt, kNothingFoundReason, {}});
        return nothing_found_detection(width, height);
    }

    RefinedFrame refined = refine_frame(chosen->chosen, raster, settings);
    // The overlay shows the frame as detected, accepted or not, over its
    // refined crop; it is written before the reason is decided.
    write_overlay(settings, id, path,
                  OverlayInfo{width, height, chosen->chosen, refined.crop,
                              frame_caption(chosen->chosen), chosen->candidates});
    // The chosen result and the refinement are moved from here, so this has to stay after the
    // overlay, which still reads both.
    return found_detection(std::move(*chosen), std::move(refined), settings.minConfidence, width,
                           height);
}

}  // namespace kestrine
