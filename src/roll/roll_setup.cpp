/*
 * Builds a setup by taking the median of each crop field on its own, so the result need not equal
 * any single crop.
 */
#include "roll/roll_setup.hpp"

#include "roll/median.hpp"

namespace kestrine {

namespace {

template <class Field>
double field_median(const std::vector<NormalizedCrop>& crops, Field field) {
    std::vector<double> values;
    values.reserve(crops.size());
    for (const NormalizedCrop& c : crops) values.push_back(field(c));
    // The median reorders its argument, so each field gets a fresh list, moved in without a copy.
    return median(std::move(values));
}

}  // namespace

RollSetup median_crop(const std::vector<NormalizedCrop>& crops) {
    RollSetup s;
    s.left = field_median(crops, crop_edge_selectors[0]);
    s.top = field_median(crops, crop_edge_selectors[1]);
    s.right = field_median(crops, crop_edge_selectors[2]);
    s.bottom = field_median(crops, crop_edge_selectors[3]);
    s.angle = field_median(crops, [](const NormalizedCrop& c) { return c.angleDegrees; });
    return s;
}

}  // namespace kestrine
