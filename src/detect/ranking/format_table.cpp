/*
 * Finds a format name by a linear scan of a constant table and returns its ratio list with its
 * area share. The returned specs view the arrays below instead of copying them, so those arrays
 * must keep static storage.
 */
#include "detect/ranking/format_table.hpp"

#include <array>

namespace kestrine {

namespace {

constexpr std::array<double, 1> k6x6{1.0};
constexpr std::array<double, 2> k6x7{1.25, 0.8};
constexpr std::array<double, 2> k6x8{19.0 / 14.0, 14.0 / 19.0};
// "6x9" and "35mm" share one list (and so one aspect-fit cache).
constexpr std::array<double, 2> k3x2{1.5, 2.0 / 3.0};
constexpr std::array<double, 2> k6x12{2.0, 0.5};
constexpr std::array<double, 2> k6x17{3.0, 1.0 / 3.0};
constexpr std::array<double, 2> k6x45{4.0 / 3.0, 0.75};
constexpr std::array<double, 2> k65x24{65.0 / 24.0, 24.0 / 65.0};
// Unlike the paired ratios, 0.6 is listed without its inverse.
constexpr std::array<double, 3> kHalfFrame{0.75, 4.0 / 3.0, 0.6};
// The union of the 6x6, 6x7, 6x8, 6x9 and 6x4.5 lists. A frame of ratio 2 fits nothing here: 2 /
// 1.5 is already above 1.25.
constexpr std::array<double, 9> kGeneric{1.5,  2.0 / 3.0, 1.0,         4.0 / 3.0,  0.75,
                                         1.25, 0.8,       19.0 / 14.0, 14.0 / 19.0};

struct Row {
    std::string_view name;
    FormatSpec spec;
};

constexpr std::array<Row, 10> kTable{{
    {"6x6", {k6x6, 0.4}},
    {"6x7", {k6x7, 0.55}},
    {"6x8", {k6x8, 0.55}},
    {"6x9", {k3x2, 0.55}},
    {"35mm", {k3x2, 0.43}},
    {"6x12", {k6x12, 0.45}},
    {"6x17", {k6x17, 0.4}},
    {"6x4.5", {k6x45, 0.52}},
    {"65x24", {k65x24, 0.4}},
    {"half_frame", {kHalfFrame, 0.4}},
}};

}  // namespace

FormatSpec format_spec(std::string_view name) {
    for (const Row& row : kTable) {
        if (row.name == name) return row.spec;
    }
    return {kGeneric, 0.5};
}

}  // namespace kestrine
