/*
 * Reads 31 evenly spaced samples strictly by integer row arithmetic down one column.
 */
#include "detect/squares/column_span.hpp"

namespace kestrine {

std::array<double, 31> sample_column_span(const RotatedView& view, std::uint64_t column,
                                          std::uint64_t top, std::uint64_t bottom) {
    const std::uint64_t span = bottom - top;
    std::array<double, 31> samples{};
    for (std::uint64_t k = 1; k <= samples.size(); ++k) {
        // With top 10 and bottom 74, k = 1 reads row 12.
        samples[k - 1] = view.sample(column, top + k * span / 32);
    }
    return samples;
}

}  // namespace kestrine
