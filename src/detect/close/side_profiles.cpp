/*
 * Cuts brightness profiles out of the raster from a border inward, so that code reading them can
 * treat all four sides alike. extract_profiles checks the side, the depth and then every position
 * before it reads a pixel; side_pixel relies on those checks when it maps a depth and a position
 * to image coordinates.
 */
#include "detect/close/side_profiles.hpp"

#include "detect/io/luma_pixel.hpp"
#include "fault.hpp"

#include <string>

namespace kestrine {

namespace {

// Pixel at distance m inward from the side's border, at position y along it.
double side_pixel(const LumaRaster& raster, unsigned side, std::uint64_t m, std::uint64_t y) {
    // The default branch serves side 3; extract_profiles has already refused larger numbers.
    switch (side) {
        case 0:
            return luma_pixel(raster, m, y);
        case 1:
            return luma_pixel(raster, y, m);
        case 2:
            return luma_pixel(raster, raster.width - 1 - m, y);
        default:
            return luma_pixel(raster, y, raster.height - 1 - m);
    }
}

}  // namespace

SideProfiles extract_profiles(const LumaRaster& raster, unsigned side, std::uint64_t start,
                              std::uint64_t depth, std::span<const std::uint64_t> positions,
                              std::uint64_t half_width) {
    if (side > 3) fault("side number " + std::to_string(side) + " is not a side");
    const bool upright = side % 2 == 0;
    const std::uint64_t along = upright ? raster.height : raster.width;
    const std::uint64_t across = upright ? raster.width : raster.height;
    // Mirrored sides count inward from the last line, so a profile that ran
    // past the far side would wrap rather than stop; refuse it instead.
    if (depth > across || across - depth < 20) {
        fault("side profiles of depth " + std::to_string(depth) + " do not fit across " +
              std::to_string(across) + " pixels");
    }
    for (const std::uint64_t y : positions) {
        // half_width is compared with the side's length before it is subtracted, since the
        // unsigned difference would otherwise wrap and let a bad position through. On a side of
        // 100 with half-width 2, positions 2 to 97 pass.
        if (y < half_width || half_width >= along || y > along - 1 - half_width) {
            fault("side profile at " + std::to_string(y) + " with half-width " +
                  std::to_string(half_width) + " leaves a side of " + std::to_string(along) +
                  " pixels");
        }
    }

    SideProfiles set;
    set.across = across;
    set.start = start;
    set.depth = depth;
    // The 20 extra samples let readers look past the last candidate depth; the depth check above
    // ensures that the raster has them.
    const std::uint64_t length = depth + 20;
    // The centre may fall between two lines: on a side of 100 it is 49.5, so position 40 is stored
    // as -9.5.
    const double centre = double(along - 1) / 2.0;
    const double lines = double(2 * half_width + 1);
    set.profiles.reserve(positions.size());
    set.positions.reserve(positions.size());
    for (const std::uint64_t y : positions) {
        std::vector<double> profile(length);
        for (std::uint64_t m = 0; m < length; ++m) {
            // Single lines skip the averaging loop, which would reach the same value through a
            // division by 1.
            if (half_width == 0) {
                profile[m] = side_pixel(raster, side, m, y);
                continue;
            }
            double sum = 0.0;
            for (std::uint64_t q = y - half_width; q <= y + half_width; ++q) {
                sum += side_pixel(raster, side, m, q);
            }
            profile[m] = sum / lines;
        }
        set.profiles.push_back(std::move(profile));
        set.positions.push_back(double(y) - centre);
    }
    return set;
}

}  // namespace kestrine
