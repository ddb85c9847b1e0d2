#include "detect/refinement/aspect_repair.hpp"

#include "detect/holder_edge_line.hpp"
#include "detect/ranking/format_table.hpp"
#include "detect/refinement/aspect_repair_moves.hpp"
#include "detect/refinement/edge_strips.hpp"
#include "detect/sprockets/perforation_rows.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

namespace kestrine {

namespace {


// The formats whose crops are held to their frame ratio. The long formats
// and unknown names are left as found.
constexpr std::array<std::string_view, 7> kRepairedFormats{
    "6x6", "6x7", "6x8", "6x9", "35mm", "6x4.5", "half_frame"};

// The ratio of `ratios` nearest to r0 on a logarithmic scale; the earlier
// one on a tie.
std::optional<double> nearest_ratio(std::span<const double> ratios, double r0) {
    if (ratios.empty()) return std::nullopt;
    double best = ratios[0];
    double best_distance = std::fabs(std::log(r0 / best));
    for (std::size_t i = 1; i < ratios.size(); ++i) {
        const double distance = std::fabs(std::log(r0 / ratios[i]));
        if (distance < best_distance) {
            best = ratios[i];
            best_distance = distance;
        }
    }
    return best;
}

std::vector<std::string> edge_names(std::span<const BoxEdge> edges) {
    std::vector<std::string> names;
    names.reserve(edges.size());
    for (const BoxEdge e : edges) names.emplace_back(box_edge_name(e));
    return names;
}

// A square frame cropped nearly square is cut to an exact square. Slightly
// wider crops (up to 13 %) count as nearly square when perforation rows above
// and below show square film, whose crop the clamp has shortened.
bool square_case(double e, double before, const FrameCandidate& chosen,
                 const LumaRaster& working_raster) {
    if (e != 1.0 || before == 1.0) return false;
    if (std::fabs(before - 1.0) <= 0.06) return true;
    if (!(before > 1.0 && before <= 1.13)) return false;
    const PerforationRows rows = find_perforation_rows(working_raster, chosen);
    return rows.top_found && rows.bottom_found;
}

// How many of the d columns of a wide crop come off its left edge. A holder
// edge that the cleanup placed exactly stays where it is when the cut is
// small against the crop's height.
std::uint64_t square_cut_from_left(const CropBox& current, std::uint64_t d,
                                   std::uint8_t holder_side, const LumaRaster& raster_in_use,
                                   const FrameCandidate& chosen,
                                   const DetectSettings& settings) {
    const std::uint64_t h = sub_sat(current.bottom, current.top);
    if (holder_side != kHolderSideNone && d <= h / 40) {
        return holder_side == kHolderSideRight ? d : 0;
    }
    if (settings.insetMode == "auto") {
        return choose_split_point(current, raster_in_use, d, chosen.angle);
    }
    return d / 2;
}

std::uint64_t side_cap(double percent, std::uint64_t side) {
    const double s = static_cast<double>(std::max<std::uint64_t>(side, 1));
    return std::max<std::uint64_t>(1, round_to<std::uint64_t>(percent * s / 100.0));
}

}  // namespace

AspectRepair aspect_repair_record(bool enabled, const std::string& format,
                                  std::optional<double> expected_ratio, double before,
                                  double after, std::vector<std::string> edges,
                                  std::string strategy, std::string reason) {
    AspectRepair r;
    r.enabled = enabled;
    r.format = format;
    if (expected_ratio) r.expectedRatio = round_decimals(*expected_ratio, 6);
    r.beforeRatio = round_decimals(before, 6);
    r.afterRatio = round_decimals(after, 6);
    r.repairedEdges = std::move(edges);
    r.strategy = std::move(strategy);
    r.reason = std::move(reason);
    return r;
}

std::optional<double> expected_aspect_ratio(const std::string& format,
                                            const FrameCandidate& chosen) {
    const std::uint64_t w = sub_sat(chosen.right, chosen.left);
    const std::uint64_t h = sub_sat(chosen.bottom, chosen.top);
    const double w1 = static_cast<double>(std::max<std::uint64_t>(w, 1));
    const double h1 = static_cast<double>(std::max<std::uint64_t>(h, 1));

    if (format == "auto") {
        // "auto" repairs only what already looks like a square frame.
        if (std::fabs(static_cast<double>(w) / h1 - 1.0) <= 0.04) return 1.0;
        return std::nullopt;
    }
    if (std::find(kRepairedFormats.begin(), kRepairedFormats.end(), format) ==
        kRepairedFormats.end()) {
        return std::nullopt;
    }
    return nearest_ratio(format_spec(format).ratios, w1 / h1);
}

double mask_safety_cap_percent(const std::string& mask_safety) {
    if (mask_safety == "minimal") return 6.0;
    if (mask_safety == "aggressive") return 12.0;
    return 8.0;
}

AspectRepairOutcome repair_aspect(const FrameCandidate& chosen, const CropBox& current,
                                  double before_ratio, const CropBox& pre_peel,
                                  const EdgePixels& peeled, std::uint8_t holder_side,
                                  const LumaRaster& raster_in_use,
                                  const LumaRaster& working_raster,
                                  const DetectSettings& settings) {
    const double before = before_ratio;
    const auto unchanged = [&](bool enabled, std::optional<double> expected, const char* reason) {
        return AspectRepairOutcome{
            aspect_repair_record(enabled, settings.format, expected, before, before, {}, "none",
                                 reason),
            std::nullopt};
    };

    if (settings.target != "inside_image") {
        return unchanged(false, std::nullopt, "target_not_inside_image");
    }
    const std::optional<double> expected = expected_aspect_ratio(settings.format, chosen);
    if (!settings.aspectLock) return unchanged(false, expected, "aspect_lock_disabled");
    if (!expected) return unchanged(false, std::nullopt, "unknown_format");
    const double e = *expected;

    // The square cut comes before the tolerance test: a square frame is
    // reported exactly square even when it is only slightly off.
    if (square_case(e, before, chosen, working_raster)) {
        const std::uint64_t w = sub_sat(current.right, current.left);
        const std::uint64_t h = sub_sat(current.bottom, current.top);
        const std::uint64_t from_left =
            w > h ? square_cut_from_left(current, w - h, holder_side, raster_in_use, chosen,
                                         settings)
                  : 0;
        const SquareCut cut = cut_to_square(current, from_left);
        return AspectRepairOutcome{aspect_repair_record(true, settings.format, e, before, 1.0,
                                                        edge_names(cut.edges), "inscribed_square",
                                                        "square_format"),
                                   cut.box};
    }

    if (ratio_within_tolerance(before, e)) return unchanged(true, e, "ratio_within_tolerance");

    const double percent = mask_safety_cap_percent(settings.maskSafety);
    const std::uint64_t cap_x = side_cap(percent, sub_sat(chosen.right, chosen.left));
    const std::uint64_t cap_y = side_cap(percent, sub_sat(chosen.bottom, chosen.top));
    const bool too_wide = before > e;

    // Rather than cut picture away, first give back what the peeling may
    // have taken from the short side.
    if (const std::optional<EdgeMove> restored =
            restore_peeled_edge(current, too_wide, pre_peel, peeled, too_wide ? cap_y : cap_x, e,
                                chosen, raster_in_use)) {
        const BoxEdge edge[] = {restored->edge};
        return AspectRepairOutcome{
            aspect_repair_record(true, settings.format, e, before, box_ratio(restored->box),
                                 edge_names(edge), "restore_cleaned_edge",
                                 "restored_cleaned_edge"),
            restored->box};
    }

    if (const std::optional<EdgeMove> trimmed =
            shrink_to_ratio(current, too_wide, peeled, too_wide ? cap_x : cap_y, e)) {
        const BoxEdge edge[] = {trimmed->edge};
        return AspectRepairOutcome{
            aspect_repair_record(true, settings.format, e, before, box_ratio(trimmed->box),
                                 edge_names(edge), "shrink_opposite_edge",
                                 "restored_edge_unsafe"),
            trimmed->box};
    }

    return unchanged(true, e, "repair_exceeds_cap");
}

}  // namespace kestrine
