/*
 * Moves the chosen box's edges by insets, from the automatic cleanup or from the settings, and
 * then passes the box through the later stages in a fixed order. For "inside_image" the
 * perforation clamp comes first; band peeling and aspect repair are called for every target.
 * Between stages the box is brought back to at least one pixel per axis inside the raster. The
 * aspect repair needs both the box from before peeling and the peeled one, so both are kept until
 * it has run.
 */
#include "detect/refinement/refine_frame.hpp"

#include "detect/io/luma_pixel.hpp"
#include "detect/refinement/aspect_repair.hpp"
#include "detect/refinement/auto_mask_cleanup.hpp"
#include "detect/refinement/band_peeling.hpp"
#include "detect/refinement/perforation_clamp.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kestrine {

namespace {


// Insets larger than half the box (a large insetPixels or insetPercent) make
// the edges of an axis meet or cross. Rather than report an inverted crop,
// the axis shrinks to the one pixel at the centre of the chosen box, which
// is where symmetric insets meet; the edges are first capped at the raster
// so the pixel always lies inside it.
void keep_axis_pixel(std::uint64_t& lo, std::uint64_t& hi, std::uint64_t chosen_lo,
                     std::uint64_t chosen_hi, std::uint64_t extent) {
    // With a chosen span of 100 to 200 and insets of 60, the edges arrive as 160 and 140, and the
    // axis becomes the single pixel from 149 to 150.
    lo = std::min(lo, extent);
    hi = std::min(hi, extent);
    if (hi > lo) return;
    const std::uint64_t span = sub_sat(chosen_hi, chosen_lo);
    const std::uint64_t centre = chosen_lo + (span > 0 ? (span - 1) / 2 : 0);
    // Needs an extent of at least 1, since extent - 1 would wrap at zero; keep_a_pixel checks this
    // before it calls here.
    lo = std::min(centre, extent - 1);
    hi = lo + 1;
}

CropBox keep_a_pixel(CropBox box, const FrameCandidate& chosen, std::uint64_t width,
                     std::uint64_t height) {
    if (width == 0 || height == 0) {
        fault("crop box in a raster of " + std::to_string(width) + "x" +
              std::to_string(height));
    }
    keep_axis_pixel(box.left, box.right, chosen.left, chosen.right, width);
    keep_axis_pixel(box.top, box.bottom, chosen.top, chosen.bottom, height);
    return box;
}

// The pixel box that the fractions stand for, as the aspect repair sees it.
CropBox crop_pixel_box(const NormalizedCrop& crop, std::uint64_t width, std::uint64_t height) {
    // Rounding matters because an edge divided by the width and multiplied back can land just
    // below its whole pixel, which truncation would turn into the pixel before.
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    return CropBox{round_to<std::uint64_t>(crop.left * w), round_to<std::uint64_t>(crop.top * h),
                   round_to<std::uint64_t>(crop.right * w),
                   round_to<std::uint64_t>(crop.bottom * h)};
}

// Each side counts as at least 1, so an empty or inverted box still gives a finite, positive
// ratio.
double crop_box_ratio(const CropBox& box) {
    const std::uint64_t w = std::max<std::uint64_t>(1, sub_sat(box.right, box.left));
    const std::uint64_t h = std::max<std::uint64_t>(1, sub_sat(box.bottom, box.top));
    return static_cast<double>(w) / static_cast<double>(h);
}

}  // namespace

// The target is looked at first, and the inset settings only matter for "inside_image".
// Percentages apply to each axis separately: 3 percent of a 1000 by 500 box is 30 pixels in x and
// 15 in y. An inverted chosen box counts as size 0, which makes its percentage insets 0.
AxisInsets base_insets(const FrameCandidate& chosen, const DetectSettings& settings) {
    const double w = static_cast<double>(sub_sat(chosen.right, chosen.left));
    const double h = static_cast<double>(sub_sat(chosen.bottom, chosen.top));
    const auto percent = [&](double p) { return AxisInsets{p * w / 100.0, p * h / 100.0}; };

    const std::string& target = settings.target;
    if (target == "rebate") return percent(-4.0);
    if (target == "sprockets") return percent(-8.0);
    if (target == "thin_border") return percent(-0.75);
    // A target that matches none of the names gets 1 percent inward.
    if (target != "inside_image") return percent(1.0);

    // With "auto" the cleanup's insets replace this one.
    if (settings.insetMode == "auto") return AxisInsets{2.0, 2.0};
    // The same pixel count applies to both axes whatever the box's shape, and a missing value
    // means 30.
    if (settings.insetMode == "pixels") {
        double p = 30.0;
        if (settings.insetPixels) {
            // Written so that not-a-number gives 0 as well.
            p = *settings.insetPixels > 0.0 ? *settings.insetPixels : 0.0;
        }
        return AxisInsets{p, p};
    }
    // An explicit percentage takes precedence over the mask safety level, which only picks a
    // default.
    if (settings.insetPercent) return percent(*settings.insetPercent);
    if (settings.maskSafety == "aggressive") return percent(3.0);
    if (settings.maskSafety == "nlp_safe") return percent(2.0);
    return percent(1.0);
}

CropBox apply_insets(const FrameCandidate& chosen, const EdgeInsets& insets,
                     std::uint64_t width, std::uint64_t height) {
    CropBox box;
    // Left and top add their inset while right and bottom subtract it, so a positive value is
    // inward on every side. A left edge at 20 with an inset of -40 saturates at 0.
    box.left = round_to_pixel(static_cast<double>(chosen.left) + insets.left, width);
    box.top = round_to_pixel(static_cast<double>(chosen.top) + insets.top, height);
    box.right = round_to_pixel(static_cast<double>(chosen.right) - insets.right, width);
    box.bottom = round_to_pixel(static_cast<double>(chosen.bottom) - insets.bottom, height);
    return keep_a_pixel(box, chosen, width, height);
}

NormalizedCrop crop_fractions(const CropBox& box, const FrameCandidate& chosen,
                              std::uint64_t width, std::uint64_t height) {
    // Peeled and repaired boxes come straight here, so the one-pixel rule is applied again. It
    // also stops a zero width or height before the divisions below.
    const CropBox b = keep_a_pixel(box, chosen, width, height);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    NormalizedCrop crop;
    crop.left = std::clamp(static_cast<double>(b.left) / w, 0.0, 1.0);
    crop.top = std::clamp(static_cast<double>(b.top) / h, 0.0, 1.0);
    crop.right = std::clamp(static_cast<double>(b.right) / w, 0.0, 1.0);
    crop.bottom = std::clamp(static_cast<double>(b.bottom) / h, 0.0, 1.0);
    crop.angleDegrees = chosen.angle;
    return crop;
}

RefinedFrame refine_frame(const FrameCandidate& chosen, const LumaRaster& raster,
                          const DetectSettings& settings) {
    // Comes before every stage that is handed the raster.
    check_raster_shape(raster);
    const std::uint64_t width = raster.width;
    const std::uint64_t height = raster.height;
    const bool inside_image = settings.target == "inside_image";

    EdgeInsets insets;
    // Stays at none unless the automatic cleanup ran, so the aspect repair sees a holder side only
    // from there.
    std::uint8_t holder_side = kHolderSideNone;
    if (inside_image && settings.insetMode == "auto") {
        const CleanupInsets cleanup = auto_cleanup_insets(chosen, raster, settings);
        insets = EdgeInsets{static_cast<double>(cleanup.left), static_cast<double>(cleanup.top),
                            static_cast<double>(cleanup.right),
                            static_cast<double>(cleanup.bottom)};
        holder_side = cleanup.holder_side;
    } else {
        const AxisInsets base = base_insets(chosen, settings);
        insets = EdgeInsets{base.x, base.y, base.x, base.y};
    }

    CropBox box = apply_insets(chosen, insets, width, height);
    if (inside_image) {
        // The clamp can make top and bottom cross, so the box is repaired again: for a chosen box
        // from 0 to 1000, a top of 600 and a bottom of 550 become the single row 499.
        box = keep_a_pixel(clamp_to_perforation_rows(box, chosen, raster), chosen, width, height);
    }
    const CropBox pre_peel = box;

    BandPeeling peeled = peel_mask_bands(pre_peel, chosen, raster, settings);
    // A reference, not a copy: when peeling produced a turned raster, it points to the one peeled
    // holds, so peeled must stay alive and keep it until the aspect repair returns.
    const LumaRaster& raster_in_use = peeled.turned_raster ? *peeled.turned_raster : raster;

    RefinedFrame out;
    out.crop = crop_fractions(peeled.box, chosen, width, height);
    // Taken back from the fractions so that the repair judges the box that would be reported,
    // after its one-pixel correction.
    const CropBox current = crop_pixel_box(out.crop, width, height);
    AspectRepairOutcome repair =
        repair_aspect(chosen, current, crop_box_ratio(current), pre_peel,
                      peeled.mask_cleanup.extraPixels, holder_side, raster_in_use, raster, settings);
    // Without a repaired box the peeled crop stands.
    if (repair.repaired) out.crop = crop_fractions(*repair.repaired, chosen, width, height);

    // Moved only now because the repair call above still reads extraPixels from it.
    out.mask_cleanup = std::move(peeled.mask_cleanup);
    out.aspect_repair = std::move(repair.record);
    return out;
}

}  // namespace kestrine
