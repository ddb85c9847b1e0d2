#include "detect/ranking/line_pairs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {

void PrintTo(const LinePair& p, std::ostream* os) {
    *os << "(" << p.first << ", " << p.second << ")";
}

namespace {

TEST(LinePairsInRange, GapsBetweenAQuarterAndNearlyTheWholeDimension) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> lines;
        std::uint64_t dim;
        std::vector<LinePair> pairs;
    };
    const Case cases[] = {
        // 10 is below 25 and 100 beyond 99.5; the order is i, then j after i.
        {"worked example", {0, 10, 50, 100}, 100, {{0, 50}, {10, 50}, {10, 100}, {50, 100}}},
        // Both ends are inclusive: floor(201 / 4) = 50, 0.995 * 200 = 199.
        {"lower end", {0, 49, 50}, 201, {{0, 50}}},
        {"upper end", {0, 199, 200}, 200, {{0, 199}}},
        // A backwards pair wraps to an enormous unsigned gap.
        {"unsorted", {60, 10}, 100, {}},
        {"unsorted tail", {10, 60, 5}, 100, {{10, 60}}},
        {"one line", {40}, 100, {}},
        {"no lines", {}, 100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line_pairs_in_range(c.lines, c.dim), c.pairs) << c.name;
    }
}

}  // namespace
}  // namespace kestrine
