#include "detect/scoring/format_search.hpp"

#include "detect/scoring/candidate_keep.hpp"
#include "detect/scoring/candidate_scorer.hpp"
#include "detect/scoring/gradient_profiles.hpp"
#include "detect/scoring/scene_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace kestrine {
namespace {

using testing::Scene;
using testing::scene_raster;

bool same_box(const FrameCandidate& c, const RankedRect& r) {
    return c.left == r.left && c.top == r.top && c.right == r.right && c.bottom == r.bottom;
}

TEST(FormatSearch, ShortListKeepsEveryDistinctRectangleOnce) {
    const LumaRaster raster = scene_raster(Scene{});
    const GradientProfiles profiles = gradient_profiles(raster, std::nullopt);
    const FormatSpec spec = format_spec("6x4.5");
    RankedList ranked;
    ranked.rects = {
        {20, 15, 140, 105},  // the frame
        {21, 15, 140, 105},  // the frame less one column: the same frame
        {40, 30, 100, 90},   // inside the picture
        {5, 5, 150, 110},    // in the holder
        {1, 20, 60, 100},    // left edge on column 1: no step support there
    };
    ranked.considered = 99;
    for (const bool broad : {false, true}) {
        EdgeLineCaches no_caches;
        RectangleMemo memo;
        ScoringContext scoring(raster, no_caches, memo, profiles, 0.0, spec);
        const FormatSearchOutcome out = search_format(scoring, ranked, broad);
        EXPECT_TRUE(out.covered);
        EXPECT_EQ(out.result.evaluated_angle_count, 1u);
        EXPECT_EQ(out.result.candidate_count, 99u);
        ASSERT_EQ(out.result.candidates.size(), 4u) << "broad " << broad;
        EXPECT_TRUE(same_box(out.result.chosen, ranked.rects[0]));
        EXPECT_TRUE(same_box(out.result.candidates.front(), ranked.rects[0]));
        // Every rectangle but the frame's near twin is kept, the weak one
        // included, and each of them complete.
        for (std::size_t m : {2u, 3u, 4u}) {
            std::size_t found = 0;
            for (const FrameCandidate& c : out.result.candidates) {
                if (same_box(c, ranked.rects[m])) ++found;
            }
            EXPECT_EQ(found, 1u) << "rank " << m;
        }
        for (const FrameCandidate& c : out.result.candidates) {
            EXPECT_FALSE(same_box(c, ranked.rects[1]));
            EXPECT_EQ(c.state, kStateAccepted);
            if (same_box(c, ranked.rects[4])) {
                EXPECT_LE(c.confidence, 0.45);
            }
        }
    }
}

}  // namespace
}  // namespace kestrine
