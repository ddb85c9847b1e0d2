/*
 * Decides for each "ok" crop whether it fits the rest of the roll, and withdraws those that do
 * not. All reference values are computed first from the whole list, then each crop is judged
 * against them, so an earlier withdrawal cannot shift the verdict on a later crop. Two setups,
 * when found, replace the single-median rules; otherwise a square group may still rescue confident
 * crops.
 */
#include "roll/roll_stabilization.hpp"

#include "numeric.hpp"
#include "roll/median.hpp"
#include "roll/roll_results.hpp"
#include "roll/roll_setup.hpp"
#include "roll/square_group.hpp"
#include "roll/two_setups.hpp"

#include <cmath>
#include <optional>

namespace kestrine {

namespace {

// A crop further than this from its reference is suspect.
constexpr double kStray = 0.08;
// Within this, an edge or a size matches the roll's median.
constexpr double kSame = 0.012;
// A withdrawn crop may not look more trustworthy than any confident one.
constexpr double kOutlierConfidenceCap = 0.84;

constexpr const char* kSingleSetupReason = "Roll outlier: crop differs from median setup";
constexpr const char* kTwoSetupReason = "Roll outlier: crop could not be verified against either setup";

// Everything the per-crop decision compares with, computed from the result
// list before any result changes.
struct RollReference {
    RollSetup median_setup;
    double med_w = 0.0;
    double med_h = 0.0;
    bool size_consistent = false;
    bool tall = false;
    bool square_middle = false;
    std::optional<TwoSetups> setups;
    bool setups_agree = false;
    std::optional<SquareGroup> square_group;
};

// The larger of the two deviations counts, so one wrong dimension is enough to fail a size test.
double size_deviation(double w, double h, const RollReference& ref) {
    return std::fmax(std::fabs(w - ref.med_w), std::fabs(h - ref.med_h));
}

// Left and right are not compared, which lets a setup match the roll while lying further to one
// side.
bool setup_matches_roll(const RollSetup& s, const RollReference& ref) {
    return size_deviation(box_width(s), box_height(s), ref) <= kSame &&
           std::fabs(s.top - ref.median_setup.top) <= kSame &&
           std::fabs(s.bottom - ref.median_setup.bottom) <= kSame;
}

RollReference build_reference(const std::vector<PhotoResult>& results,
                              const std::vector<NormalizedCrop>& crops) {
    RollReference ref;
    std::vector<double> widths;
    std::vector<double> heights;
    for (const NormalizedCrop& c : crops) {
        widths.push_back(box_width(c));
        heights.push_back(box_height(c));
    }
    // The lists are passed as copies because the loop below reads them again by crop index. The
    // median width can differ from the width of the median setup, whose edges are separate
    // medians.
    ref.med_w = median(widths);
    ref.med_h = median(heights);

    std::size_t same_size = 0;
    for (std::size_t i = 0; i < crops.size(); ++i)
        if (size_deviation(widths[i], heights[i], ref) <= kSame) ++same_size;
    // Three quarters in whole numbers: of 8 crops 6 must match (24 >= 24), of 9 crops 7 (28 >=
    // 27).
    ref.size_consistent = crops.size() >= 8 && 4 * same_size >= 3 * crops.size();

    ref.median_setup = median_crop(crops);
    ref.setups = find_two_setups(results);
    if (!ref.setups && crops.size() >= 7) ref.square_group = find_square_group(results, ref.med_h);

    ref.tall = ref.med_h >= 0.8 && ref.med_w < 0.8 * ref.med_h;
    ref.square_middle = std::fabs(ref.med_w - ref.med_h) <= kSame && 0.62 <= ref.med_h && ref.med_h <= 0.86;
    ref.setups_agree = ref.setups && setup_matches_roll(ref.setups->low, ref) &&
                       setup_matches_roll(ref.setups->high, ref) && ref.med_w < 0.8 * ref.med_h &&
                       ref.med_h >= 0.8;
    return ref;
}

bool is_outlier(const PhotoResult& r, const NormalizedCrop& c, double dev, const RollReference& ref) {
    const double d_top = std::fabs(c.top - ref.median_setup.top);
    const double d_bottom = std::fabs(c.bottom - ref.median_setup.bottom);
    const double size_dev = size_deviation(box_width(c), box_height(c), ref);
    const bool confident = is_confident(r);
    const bool edges_in_line = size_dev <= kSame && d_top <= kSame && d_bottom <= kSame;

    if (ref.setups) {
        const double d_near = std::fmin(edge_distance(c, ref.setups->low), edge_distance(c, ref.setups->high));
        // Two setups that differ only sideways on a tall roll: a confident crop
        // of the right size and rows may sit anywhere between them.
        const bool exempt = ref.setups_agree && ref.med_h >= 0.8 && ref.size_consistent &&
                            d_near <= 0.25 * ref.med_w && edges_in_line;
        // A crop below the confidence limit is also withdrawn for lying over 0.08 from the roll's
        // median, even when it sits on one of the setups.
        return (d_near > 0.02 && !(exempt && confident)) || (dev > kStray && !confident);
    }
    // Without a common size the size tests below have no basis, so distance alone decides.
    if (!ref.size_consistent) return dev > kStray;

    // Tall frames drift sideways in the holder more than they change size.
    const bool tall_exempt = ref.tall && edges_in_line && dev <= 0.25 * ref.med_w &&
                             r.confidence.has_value() && *r.confidence >= 0.75;
    // With a median width of 0.7 this reaches to 0.105, so a confident crop 0.09 away is kept.
    const bool tight = ref.square_middle && dev <= 0.15 * ref.med_w && d_bottom <= kSame && d_top <= kSame &&
                       size_dev <= 0.007;
    if (tight) return dev > kStray && !tall_exempt && !confident;
    // The size test catches what edge distance misses: left 0.03 lower and right 0.03 higher give
    // a distance of 0.03 but a width 0.06 too large.
    return (dev > kStray && !tall_exempt) || size_dev > 0.035;
}

}  // namespace

void stabilize_roll(std::vector<PhotoResult>& results) {
    const std::vector<NormalizedCrop> crops = ok_crops(results);
    if (crops.size() < 5) return;
    const RollReference ref = build_reference(results, crops);

    for (PhotoResult& r : results) {
        if (!is_ok(r) || !r.crop) continue;
        const NormalizedCrop c = *r.crop;
        const double dev = edge_distance(c, ref.median_setup);
        // Recorded before the verdict, so kept and withdrawn crops both report it. The rounding
        // affects the report only; the verdict uses the full value.
        if (r.diagnostics) r.diagnostics->roll = RollDiagnostics{round_decimals(dev, 6)};

        if (!is_outlier(r, c, dev, ref)) continue;
        if (is_confident(r) && ref.square_group && is_square_member(*ref.square_group, c)) continue;

        // 0.93 becomes 0.84, 0.5 stays, and an absent confidence becomes 0.0.
        r.confidence = r.confidence ? round_decimals(std::fmin(*r.confidence, kOutlierConfidenceCap), 4) : 0.0;
        r.status = "skipped";
        r.reason = ref.setups ? kTwoSetupReason : kSingleSetupReason;
        r.reasonCode = "roll_outlier";
        r.crop.reset();
    }
}

}  // namespace kestrine
