#include "detect/detection/retry_pass.hpp"

namespace kestrine {

// Stand-in until the multi-format search exists: no format yields a result,
// exactly what the search answers for a raster without any detail.
std::vector<std::optional<FormatResult>> detect_with_retry(const DetectContext& /*context*/,
                                                           std::span<const FormatSpec> formats,
                                                           bool /*use_prior*/,
                                                           double /*max_angle*/) {
    return std::vector<std::optional<FormatResult>>(formats.size());
}

// Stand-in until the multi-format search exists: with no result for any
// format there is no best one.
std::optional<FormatResult> detect_best_format(const DetectContext& /*context*/,
                                               std::span<const FormatSpec> /*formats*/,
                                               double /*max_angle*/) {
    return std::nullopt;
}

}  // namespace kestrine
