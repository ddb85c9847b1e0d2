// Tests that run once on the four-lane loops and once on their fallbacks,
// whatever processor runs them: the fallback run switches the lanes off for
// its length, and the four-lane run is skipped where the processor has none.
#pragma once

#include "fallback_lanes.hpp"
#include "processor_lanes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kestrine::test_support {

enum class LanePath { quads, fallback };

inline const char* lane_path_text(LanePath path) {
    return path == LanePath::quads ? "quads" : "fallback";
}

// So that test listings name the path instead of its bytes.
inline void PrintTo(LanePath path, std::ostream* os) { *os << lane_path_text(path); }

class OnLanePath : public ::testing::TestWithParam<LanePath> {
protected:
    void SetUp() override {
        if (GetParam() == LanePath::fallback) {
            fallback_.emplace();
        } else if (!processor_has_quads()) {
            GTEST_SKIP() << "the processor has no four-lane arithmetic";
        }
        // A switch that did not take would run one path twice, unseen.
        ASSERT_EQ(quads_in_use(), GetParam() == LanePath::quads);
    }

private:
    std::optional<FallbackLanes> fallback_;
};

inline std::string lane_path_name(const ::testing::TestParamInfo<LanePath>& info) {
    return lane_path_text(info.param);
}

}  // namespace kestrine::test_support

// Runs every test of `suite` (a class derived from OnLanePath) on both paths.
#define KESTRINE_ON_BOTH_LANE_PATHS(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                     \
        Lanes, suite,                                                                             \
        ::testing::Values(::kestrine::test_support::LanePath::quads,                              \
                          ::kestrine::test_support::LanePath::fallback),                          \
        ::kestrine::test_support::lane_path_name)
