// The overlay document's text: rectangles, caption and number formats.
#include "svg_overlay.hpp"

#include "debug_text.hpp"

#include <cmath>

namespace kestrine {

namespace {

// Overlay numbers: exactly two decimals from the double's exact value, exact
// ties to even.
std::string fixed2(double value) { return fixed_real(value, 2); }

bool has_chosen(const OverlayInfo& info) {
    return info.candidate.has_value() && info.candidate->state != kStateNone;
}

// Width or height of a candidate box. A box whose edges are out of order
// draws with extent 0 instead of a wrapped-around unsigned difference.
std::uint64_t extent(std::uint64_t low, std::uint64_t high) {
    return high >= low ? high - low : 0;
}

// The rotation attribute of a rectangle drawn in the raster turned by
// `angle` degrees about its centre; none for an angle of exactly zero (a
// not-a-number angle is not zero and keeps the attribute).
std::string rotation_attribute(double angle, const OverlayInfo& info) {
    if (angle == 0.0) return {};
    const double cx = (static_cast<double>(info.width) - 1.0) * 0.5;
    const double cy = (static_cast<double>(info.height) - 1.0) * 0.5;
    return " transform=\"rotate(" + fixed2(-angle) + " " + fixed2(cx) + " " +
           fixed2(cy) + ")\"";
}

std::string box_position(const FrameCandidate& c) {
    return "x=\"" + std::to_string(c.left) + "\" y=\"" + std::to_string(c.top) +
           "\" width=\"" + std::to_string(extent(c.left, c.right)) + "\" height=\"" +
           std::to_string(extent(c.top, c.bottom)) + "\"";
}

std::string candidate_rect(const FrameCandidate& c, double opacity, const OverlayInfo& info) {
    return "<rect " + box_position(c) +
           " fill=\"none\" stroke=\"#0a84ff\" stroke-width=\"2\" opacity=\"" +
           fixed2(opacity) + "\"" + rotation_attribute(c.angle, info) + "/>";
}

std::string chosen_rect(const FrameCandidate& c, const OverlayInfo& info) {
    return "<rect " + box_position(c) +
           " fill=\"none\" stroke=\"#ff3b30\" stroke-width=\"2\" stroke-dasharray=\"8 6\"" +
           rotation_attribute(c.angle, info) + "/>";
}

std::string crop_rect(const NormalizedCrop& crop, const OverlayInfo& info) {
    const double w = static_cast<double>(info.width);
    const double h = static_cast<double>(info.height);
    return "<rect x=\"" + fixed2(crop.left * w) + "\" y=\"" + fixed2(crop.top * h) +
           "\" width=\"" + fixed2((crop.right - crop.left) * w) + "\" height=\"" +
           fixed2((crop.bottom - crop.top) * h) +
           "\" fill=\"none\" stroke=\"#00ff66\" stroke-width=\"4\"" +
           rotation_attribute(crop.angleDegrees, info) + "/>";
}

bool same_as_chosen(const FrameCandidate& c, const FrameCandidate& chosen) {
    return c.left == chosen.left && c.top == chosen.top && c.right == chosen.right &&
           c.bottom == chosen.bottom && std::fabs(c.angle - chosen.angle) < 1e-9;
}

}  // namespace

std::vector<std::string> overlay_candidate_rects(const OverlayInfo& info) {
    std::vector<std::string> rects;
    const bool chosen = has_chosen(info);
    for (std::size_t i = 0; i < info.candidates.size(); ++i) {
        const FrameCandidate& c = info.candidates[i];
        if (chosen && same_as_chosen(c, *info.candidate)) continue;
        rects.push_back(candidate_rect(c, i == 0 ? 0.45 : 0.28, info));
    }
    return rects;
}

std::string overlay_svg_document(std::string_view image_href, const OverlayInfo& info) {
    const std::string w = std::to_string(info.width);
    const std::string h = std::to_string(info.height);

    std::string candidates;
    for (const std::string& rect : overlay_candidate_rects(info)) {
        if (!candidates.empty()) candidates += "\n  ";
        candidates += rect;
    }
    const std::string chosen = has_chosen(info) ? chosen_rect(*info.candidate, info) : "";
    const std::string crop = info.crop ? crop_rect(*info.crop, info) : "";

    std::string doc;
    doc += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
           "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
    doc += "  <image href=\"";
    doc += image_href;
    doc += "\" x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h +
           "\" preserveAspectRatio=\"none\"/>\n";
    doc += "  " + candidates + "\n";
    doc += "  " + chosen + "\n";
    doc += "  " + crop + "\n";
    doc += "  <rect x=\"12\" y=\"12\" width=\"760\" height=\"56\" fill=\"rgba(0,0,0,0.72)\"/>\n";
    doc += "  <text x=\"24\" y=\"48\" font-family=\"Menlo, monospace\" font-size=\"22\" "
           "fill=\"#ffffff\">" +
           escape_xml(info.caption) + "</text>\n";
    doc += "</svg>\n";
    return doc;
}

}  // namespace kestrine
