#include "detect/refinement/edge_strips.hpp"

#include "detect/io/raster_stats.hpp"
#include "detect/io/view_samplers.hpp"
#include "fault.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kestrine {

namespace {



// Where a strip of width `band` through the middle of [lo, hi) starts, kept
// inside the span as far as it allows.
std::uint64_t centre_origin(std::uint64_t lo, std::uint64_t hi, std::uint64_t band) {
    return std::min(std::max(sub_sat(add_sat(lo, hi), band) / 2, lo), sub_sat(hi, band));
}

// 8 % of a span (wrapping unsigned, at least 1) kept off both ends of every
// strip, so the strips stay clear of the corners.
std::uint64_t corner_margin(std::uint64_t span) {
    return round_to<std::uint64_t>(0.08 * static_cast<double>(std::max<std::uint64_t>(1, span)));
}

// A rectangle [x0, x1) x [y0, y1) in wrapping unsigned coordinates; the
// sampler reads them as signed, which turns a wrapped difference into a
// negative coordinate that it clips.
struct Strip {
    std::uint64_t x0, y0, x1, y1;
};

void append_strip(std::vector<double>& out, const LumaRaster& raster, const Strip& s,
                  std::uint64_t stride) {
    std::vector<double> v =
        crop_samples(raster, static_cast<std::int64_t>(s.x0), static_cast<std::int64_t>(s.y0),
                     static_cast<std::int64_t>(s.x1), static_cast<std::int64_t>(s.y1), stride);
    out.insert(out.end(), v.begin(), v.end());
}

double spread(std::span<const double> values) {
    return quantile(values, 0.9) - quantile(values, 0.1);
}

}  // namespace

const char* box_edge_name(BoxEdge edge) {
    switch (edge) {
        case BoxEdge::kLeft: return "left";
        case BoxEdge::kTop: return "top";
        case BoxEdge::kRight: return "right";
        case BoxEdge::kBottom: return "bottom";
    }
    fault("box edge " + std::to_string(static_cast<unsigned>(edge)));
}

StripSamples sample_edge_strips(const LumaRaster& raster, BoxEdge edge,
                                const FrameCandidate& chosen, const CropBox& current,
                                std::uint64_t band, std::uint64_t look) {
    const std::uint64_t l = current.left;
    const std::uint64_t t = current.top;
    const std::uint64_t r = current.right;
    const std::uint64_t b = current.bottom;
    const std::uint64_t B = band;
    const std::uint64_t K = look;

    const std::uint64_t stride = std::max<std::uint64_t>(
        1, std::min(std::max<std::uint64_t>(1, r - l), std::max<std::uint64_t>(1, b - t)) / 90);
    const std::uint64_t xc = centre_origin(l, r, B);
    const std::uint64_t yc = centre_origin(t, b, B);

    Strip band_strip{}, outside{}, reference{}, centre{};
    if (edge == BoxEdge::kLeft || edge == BoxEdge::kRight) {
        const std::uint64_t my = corner_margin(b - t);
        const std::uint64_t y0 = t + my;
        const std::uint64_t y1 = b - my;
        if (edge == BoxEdge::kLeft) {
            band_strip = {l, y0, l + B, y1};
            outside = {chosen.left, y0, l, y1};
            reference = {l + K, y0, l + K + B, y1};
        } else {
            band_strip = {r - B, y0, r, y1};
            outside = {r, y0, chosen.right, y1};
            reference = {r - K - B, y0, r - K, y1};
        }
        centre = {xc, y0, xc + B, y1};
    } else {
        const std::uint64_t mx = corner_margin(r - l);
        const std::uint64_t x0 = l + mx;
        const std::uint64_t x1 = r - mx;
        if (edge == BoxEdge::kTop) {
            band_strip = {x0, t, x1, t + B};
            outside = {x0, chosen.top, x1, t};
            reference = {x0, t + K, x1, t + K + B};
        } else {
            band_strip = {x0, b - B, x1, b};
            outside = {x0, b, x1, chosen.bottom};
            reference = {x0, b - K - B, x1, b - K};
        }
        centre = {x0, yc, x1, yc + B};
    }

    StripSamples out;
    append_strip(out.band, raster, band_strip, stride);
    append_strip(out.outside, raster, outside, stride);
    append_strip(out.inside, raster, reference, stride);
    append_strip(out.inside, raster, centre, stride);
    return out;
}

double strip_mean(std::span<const double> values) {
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

bool band_is_mask_like(const StripSamples& strips) {
    if (strips.band.empty() || strips.outside.empty() || strips.inside.empty()) return false;
    const double mb = strip_mean(strips.band);
    const double mo = strip_mean(strips.outside);
    const double mi = strip_mean(strips.inside);

    // The outside (mask) and the inside (picture) differ clearly and the band
    // sides with the outside.
    const double contrast = std::fabs(mo - mi);
    if (contrast >= 0.1 && std::fabs(mb - mo) <= std::fmax(0.6 * contrast, 0.06) &&
        std::fabs(mb - mi) >= std::fmax(0.3 * contrast, 0.06)) {
        return true;
    }

    // Means alone cannot tell: a flat band beside a busy outside (a textured
    // holder or film edge) and a textured picture is still mask.
    const double sb = spread(strips.band);
    const double so = spread(strips.outside);
    const double si = spread(strips.inside);
    if (sb > std::fmax(0.35 * si, 0.07)) return false;
    return std::fabs(mb - mi) >= 0.05 && si >= 0.12 && so >= std::fmax(1.25 * si, 0.18);
}

}  // namespace kestrine
