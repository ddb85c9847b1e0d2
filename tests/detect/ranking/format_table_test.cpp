/*
 * Pins the ratios and area_norm that format_spec returns for each listed name, and shows that a
 * name without an exact match gets the same generic row as auto. Case, a trailing space and an
 * embedded zero byte all count as differences.
 */
#include "detect/ranking/format_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrine {
namespace {

TEST(FormatSpec, TableRowsAndTheGenericRow) {
    // The order matters too, as the vectors are compared element by element.
    const std::vector<double> generic = {
        1.5, 2.0 / 3.0, 1.0, 4.0 / 3.0, 0.75, 1.25, 0.8, 1.3571428571428572, 0.7368421052631579,
    };
    struct Case {
        std::string name;
        std::vector<double> ratios;
        double area_norm;
    };
    // The last name is built with an explicit length of 4, which keeps its zero byte; a lookup
    // that stopped there would wrongly find 6x6.
    const Case cases[] = {
        {"6x6", {1.0}, 0.4},
        {"6x7", {1.25, 0.8}, 0.55},
        {"6x8", {1.3571428571428572, 0.7368421052631579}, 0.55},
        {"6x9", {1.5, 2.0 / 3.0}, 0.55},
        {"35mm", {1.5, 2.0 / 3.0}, 0.43},
        {"6x12", {2.0, 0.5}, 0.45},
        {"6x17", {3.0, 1.0 / 3.0}, 0.4},
        {"6x4.5", {4.0 / 3.0, 0.75}, 0.52},
        {"65x24", {2.7083333333333335, 0.36923076923076925}, 0.4},
        {"half_frame", {0.75, 4.0 / 3.0, 0.6}, 0.4},
        {"auto", generic, 0.5},
        {"", generic, 0.5},
        {"6X6", generic, 0.5},
        {"35MM", generic, 0.5},
        {"6x6 ", generic, 0.5},
        {std::string("6x6\0", 4), generic, 0.5},
    };
    for (const auto& c : cases) {
        const FormatSpec spec = format_spec(c.name);
        EXPECT_EQ(std::vector<double>(spec.ratios.begin(), spec.ratios.end()), c.ratios)
            << "\"" << c.name << "\"";
        EXPECT_EQ(spec.area_norm, c.area_norm) << "\"" << c.name << "\"";
    }
}

}  // namespace
}  // namespace kestrine
