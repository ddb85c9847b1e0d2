#include "detect/close/side_profiles.hpp"

#include "detect/io/raster_fixtures.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

// Every pixel names its own position: x + 100 y.
using testing::code;

LumaRaster coded(std::uint64_t w, std::uint64_t h) { return testing::coded_raster(w, h); }

TEST(ExtractProfiles, EachSideRunsInwardFromItsBorder) {
    const LumaRaster r = coded(40, 30);
    const std::vector<std::uint64_t> at = {3, 11};
    struct Case {
        unsigned side;
        double first;     // sample 0 of the profile at 11
        double sixth;     // sample 5 of the profile at 11
        double position;  // stored position of the profile at 3
        std::uint64_t across;
    };
    const Case cases[] = {
        {0, code(0, 11), code(5, 11), 3 - 14.5, 40},
        {1, code(11, 0), code(11, 5), 3 - 19.5, 30},
        {2, code(39, 11), code(34, 11), 3 - 14.5, 40},
        {3, code(11, 29), code(11, 24), 3 - 19.5, 30},
    };
    for (const Case& c : cases) {
        const SideProfiles set = extract_profiles(r, c.side, 4, 6, at, 0);
        ASSERT_EQ(set.profiles.size(), 2u) << "side " << c.side;
        EXPECT_EQ(set.profiles[1].size(), 26u) << "side " << c.side;
        EXPECT_EQ(set.profiles[1][0], c.first) << "side " << c.side;
        EXPECT_EQ(set.profiles[1][5], c.sixth) << "side " << c.side;
        EXPECT_EQ(set.positions[0], c.position) << "side " << c.side;
        EXPECT_EQ(set.across, c.across) << "side " << c.side;
        EXPECT_EQ(set.start, 4u);
        EXPECT_EQ(set.depth, 6u);
    }
}

TEST(ExtractProfiles, BandAveragesAlongTheSide) {
    // Squares make the mean over rows differ from the middle row's value.
    LumaRaster r{SampleVector(40 * 30), 40, 30};
    for (std::uint64_t y = 0; y < 30; ++y) {
        for (std::uint64_t x = 0; x < 40; ++x) r.samples[x + 40 * y] = double(x + y * y);
    }
    const std::vector<std::uint64_t> at = {10};
    const SideProfiles left = extract_profiles(r, 0, 4, 6, at, 1);
    // Rows 9, 10, 11 at column 2.
    EXPECT_DOUBLE_EQ(left.profiles[0][2], (83.0 + 102.0 + 123.0) / 3.0);
    const SideProfiles bottom = extract_profiles(r, 3, 4, 6, at, 2);
    // Columns 8..12 at row 29 - 1 = 28: x averages to 10.
    EXPECT_DOUBLE_EQ(bottom.profiles[0][1], 10.0 + 28 * 28);
}

TEST(ExtractProfiles, ProfilesLeavingTheRasterAreFaults) {
    const LumaRaster r = coded(40, 30);
    const std::vector<std::uint64_t> centre = {15};
    // Top profiles run down 30 rows: depth 10 gives 30 samples, depth 11
    // would need 31.
    EXPECT_NO_THROW(extract_profiles(r, 1, 4, 10, centre, 0));
    EXPECT_THROW(extract_profiles(r, 1, 4, 11, centre, 0), InternalFault);
    const std::vector<std::uint64_t> edge = {0};
    EXPECT_NO_THROW(extract_profiles(r, 0, 4, 6, edge, 0));
    EXPECT_THROW(extract_profiles(r, 0, 4, 6, edge, 1), InternalFault);
    const std::vector<std::uint64_t> last = {29};
    EXPECT_THROW(extract_profiles(r, 2, 4, 6, last, 1), InternalFault);
}

}  // namespace
}  // namespace kestrine
