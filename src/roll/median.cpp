#include "roll/median.hpp"

#include "numeric.hpp"

#include <algorithm>

namespace kestrine {

double median(std::vector<double> values) {
    const std::size_t n = values.size();
    if (n == 0) return 0.0;
    const auto upper = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), upper, values.end(), TotalLess{});
    if (n % 2 == 1) return *upper;
    // After the selection every value before `upper` is at most *upper, so the
    // lower middle is the largest of them.
    const double lower = *std::max_element(values.begin(), upper, TotalLess{});
    return (lower + *upper) * 0.5;
}

}  // namespace kestrine
