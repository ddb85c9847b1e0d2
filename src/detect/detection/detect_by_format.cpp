#include "detect/detection/detect_by_format.hpp"

#include "detect/close/dark_surround.hpp"
#include "detect/close/detect_35mm_strip.hpp"
#include "detect/close/geometry_check_35mm.hpp"
#include "detect/close/side_strip_mix.hpp"
#include "detect/detection/retry_pass.hpp"
#include "detect/scoring/edge_support.hpp"
#include "detect/squares/detect_square_frame.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

namespace kestrine {

namespace {

// Below this rotation limit the full search is already narrow enough that a
// quick pass would save nothing.
constexpr double kQuickPassMinRotation = 5.0;

// A withdrawn frame stays in the result, reported as found but not
// accepted; a frame that was never accepted stays so.
void withdraw(FormatResult& result) {
    if (result.chosen.state == kStateAccepted) result.chosen.state = kStateNotAccepted;
}

// The retry pass over the setting's one format, without a prior score.
std::optional<FormatResult> retry_one_format(const DetectContext& context, const FormatSpec& spec,
                                             double max_rotation) {
    std::vector<std::optional<FormatResult>> results =
        detect_with_retry(context, std::span<const FormatSpec>(&spec, 1), false, max_rotation);
    if (results.empty() || !results.front()) return std::nullopt;
    return std::move(results.front());
}

std::optional<FormatResult> checked(const LumaRaster& raster, std::string_view format,
                                    std::optional<FormatResult> result) {
    if (result) check_search_result(raster, format, *result);
    return result;
}

std::optional<FormatResult> detect_auto(const DetectContext& context, double max_rotation) {
    std::optional<FormatResult> square = detect_square_frame(context, max_rotation);
    if (square) {
        if (square->chosen.state == kStateAccepted) return square;
        // A square found but doubted is still a frame: only the close 35 mm
        // fit may replace it, and no generic search second-guesses either.
        std::optional<FormatResult> strip = detect_35mm_strip(context, max_rotation);
        return strip ? std::move(strip) : std::move(square);
    }
    if (std::optional<FormatResult> strip = detect_35mm_strip(context, max_rotation)) return strip;

    const std::vector<FormatSpec> formats = auto_formats(context);
    if (std::fabs(max_rotation) >= kQuickPassMinRotation) {
        // The limit stays set when the quick result is dropped, so that the
        // full pass reuses the per-angle work done within it.
        const double limit = init_quick_angle_limit(context);
        std::optional<FormatResult> quick = detect_best_format(context, formats, limit);
        if (quick && quick_result_taken(context.raster, *quick)) {
            check_35mm_geometry(context.raster, *quick);
            return quick;
        }
    }
    return checked(context.raster, "auto", detect_best_format(context, formats, max_rotation));
}

}  // namespace

std::vector<FormatSpec> auto_formats(const DetectContext& context) {
    if (!context.bands.empty()) return {format_spec("35mm"), format_spec("half_frame")};
    return {format_spec("35mm"), format_spec("6x6"), format_spec("6x4.5"), format_spec("6x7"),
            format_spec("6x8")};
}

bool quick_result_taken(const LumaRaster& raster, const FormatResult& result) {
    const FrameCandidate& c = result.chosen;
    if (c.state != kStateAccepted) return false;
    if (!(c.confidence >= 0.85)) return false;
    if (!(std::fabs(c.angle) <= 1.0)) return false;
    const std::uint64_t w = c.right - c.left;
    const std::uint64_t h = c.bottom - c.top;
    if (!(4 * w >= 3 * raster.width && 4 * h >= 3 * raster.height)) return false;
    const double ratio = static_cast<double>(w) / static_cast<double>(h);
    if (!(std::fabs(ratio / 1.5 - 1.0) <= 0.025)) return false;
    const EdgeSupports supports =
        edge_step_support(raster, c.left, c.top, c.right, c.bottom, c.angle);
    for (const double s : supports) {
        if (!(s >= 0.45)) return false;
    }
    return !reject_dark_surround(raster, c);
}

void check_search_result(const LumaRaster& raster, std::string_view format, FormatResult& result) {
    if (format == "6x6") {
        if (side_strip_mix_test(raster, result.chosen)) withdraw(result);
    } else if (format == "35mm") {
        if (reject_dark_surround(raster, result.chosen)) withdraw(result);
        check_35mm_geometry(raster, result);
    } else if (format == "auto") {
        if (side_strip_mix_test(raster, result.chosen) ||
            reject_dark_surround(raster, result.chosen)) {
            withdraw(result);
        }
        check_35mm_geometry(raster, result);
    }
}

std::optional<FormatResult> detect_by_format(const DetectContext& context, std::string_view format,
                                             const FormatSpec& spec, double max_rotation) {
    if (format == "6x6") {
        if (std::optional<FormatResult> square = detect_square_frame(context, max_rotation)) {
            return square;
        }
        return checked(context.raster, format, retry_one_format(context, spec, max_rotation));
    }
    if (format == "35mm") {
        if (std::optional<FormatResult> strip = detect_35mm_strip(context, max_rotation)) {
            return strip;
        }
        return checked(context.raster, format, retry_one_format(context, spec, max_rotation));
    }
    if (format == "auto") return detect_auto(context, max_rotation);
    return retry_one_format(context, spec, max_rotation);
}

}  // namespace kestrine
