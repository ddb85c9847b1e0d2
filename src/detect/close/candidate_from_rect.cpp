/*
 * Converts four border insets into absolute box coordinates, gates the box on texture, and scores
 * what remains. The geometry scores come from the box and the image size alone, the texture and
 * contrast scores read the pixels, and the edge, support and continuity values pass through from
 * the caller. Confidence blends only aspect, centre and those three caller values; area, symmetry,
 * texture and contrast are recorded without moving it.
 */
#include "detect/close/candidate_from_rect.hpp"

#include "detect/scoring/contrast_score.hpp"
#include "detect/scoring/texture_score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kestrine {

namespace {

// How close the ratio is to 3:2 either way round: 1 on the ratio, 0 at a
// log-distance of 0.22 or more, and 0 outright beyond a factor of 1.25.
double aspect_score(double ratio) {
    // Infinity survives when neither target accepts the ratio, and the clamp turns it into 0. The
    // accepted windows, 1.2 to 1.875 and 0.533 to 0.833, do not overlap. A ratio of 1.6 has a
    // log-distance of 0.0645 and scores about 0.71.
    double distance = std::numeric_limits<double>::infinity();
    for (const double target : {1.5, 2.0 / 3.0}) {
        const double q = ratio / target;
        if (q >= 0.8 && q <= 1.25) distance = std::min(distance, std::abs(std::log(q)));
    }
    return std::clamp(1.0 - distance / 0.22, 0.0, 1.0);
}

}  // namespace

std::optional<FormatResult> candidate_from_rect(const LumaRaster& raster, const FrameInsets& insets,
                                                double angle, double edge, double support,
                                                double continuity) {
    const std::uint64_t W = raster.width;
    const std::uint64_t H = raster.height;
    // Insets that meet or cross would wrap the unsigned far edges.
    if (insets.left >= W || insets.right >= W - insets.left || insets.top >= H ||
        insets.bottom >= H - insets.top) {
        return std::nullopt;
    }
    const std::uint64_t left = insets.left;
    const std::uint64_t top = insets.top;
    const std::uint64_t right = W - insets.right;
    const std::uint64_t bottom = H - insets.bottom;

    std::vector<double> scratch(kTextureScratchSize);
    const double texture = texture_score(raster, left, top, right, bottom, scratch);
    if (texture < 0.05) return std::nullopt;

    const double w = double(right - left);
    const double h = double(bottom - top);
    const double fw = double(W);
    const double fh = double(H);
    const double aspect = aspect_score(w / std::max(h, 1.0));

    // The area score grows linearly until the box fills 43% of the image: a 30% box scores about
    // 0.70, while one under 15% or over 99.5% scores 0.
    const double fraction = w * h / (fw * fh);
    const double area =
        fraction >= 0.15 && fraction <= 0.995 ? std::clamp(fraction / 0.43, 0.0, 1.0) : 0.0;

    const double dx =
        std::abs((double(left) + double(right)) / 2.0 - fw / 2.0) / std::max(fw / 2.0, 1.0);
    const double dy =
        std::abs((double(top) + double(bottom)) / 2.0 - fh / 2.0) / std::max(fh / 2.0, 1.0);
    const double center = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy) / 0.85, 0.0, 1.0);

    const double ex =
        std::abs(double(insets.left) - double(insets.right)) / std::max(0.28 * fw, 1.0);
    const double ey =
        std::abs(double(insets.top) - double(insets.bottom)) / std::max(0.28 * fh, 1.0);
    // Opposite insets that differ by 28% of the image's width, or of its height, are enough to
    // bring this to 0.
    const double symmetry = std::clamp(1.0 - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);

    FrameCandidate c;
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.angle = angle;
    // The weights sum to 1, so confidence stays within 0 to 1 as long as the three caller values
    // do.
    c.confidence = 0.35 * aspect + 0.2 * center + 0.2 * edge + 0.15 * support + 0.1 * continuity;
    c.edge = edge;
    c.aspect = aspect;
    c.center = center;
    c.area = area;
    c.texture = texture;
    c.symmetry = symmetry;
    c.inside_outside_contrast = inside_outside_contrast_score(raster, left, top, right, bottom);
    c.edge_support = support;
    c.edge_continuity = continuity;
    c.stability = 0.0;
    c.state = kStateAccepted;

    FormatResult result;
    result.candidates.push_back(c);
    result.chosen = c;
    result.candidate_count = 1;
    result.evaluated_angle_count = 1;
    return result;
}

}  // namespace kestrine
