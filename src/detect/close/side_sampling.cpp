/*
 * Works out where the profiles of each side lie and how deep they reach, then has extract_profiles
 * cut the four sets.
 */
#include "detect/close/side_sampling.hpp"

#include "numeric.hpp"

#include <vector>

namespace kestrine {

std::array<SideProfiles, 4> sample_side_profiles(const LumaRaster& raster, ProfileLayout layout,
                                                 std::uint64_t half_width) {
    std::array<SideProfiles, 4> sets;
    for (unsigned side = 0; side < 4; ++side) {
        const bool upright = side % 2 == 0;
        const std::uint64_t along = upright ? raster.height : raster.width;
        const std::uint64_t across = upright ? raster.width : raster.height;
        const bool prior = layout == ProfileLayout::prior;
        std::vector<std::uint64_t> positions(kSideProfileCount);
        for (std::uint64_t k = 0; k < kSideProfileCount; ++k) {
            // Multiplying before dividing keeps the spacing even: with L = 1440 the prior layout
            // runs from 360 to 1070 and the wide one from 144 to 1280.
            positions[k] = prior ? (36 + k) * along / 144 : (9 + k) * along / 90;
        }
        const std::uint64_t start = prior ? across / 10 : 4;
        // Depth counts from the border, not from start: with A = 1000 the prior candidates are
        // depths 100 to 244.
        const std::uint64_t depth =
            round_to<std::uint64_t>((prior ? 0.245 : 0.115) * double(across));
        sets[side] = extract_profiles(raster, side, start, depth, positions, half_width);
    }
    return sets;
}

}  // namespace kestrine
