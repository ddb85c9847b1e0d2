// The film format table: a format name gives the frame aspect ratios a search
// may accept and the share of the image that such a frame is expected to
// fill. Unknown names (including "auto" and the empty name) get a generic
// list of nine common ratios.
#pragma once

#include <span>
#include <string_view>

namespace kestrine {

struct FormatSpec {
    // Frame width over height, as a rule in both orientations. A view of a
    // table that lives as long as the process.
    std::span<const double> ratios;
    // The share of the image area that scores 1.0 in the area terms.
    double area_norm = 0.0;
};

// Names compare byte for byte, case-sensitive. Never fails.
FormatSpec format_spec(std::string_view name);

}  // namespace kestrine
