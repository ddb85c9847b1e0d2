// The format dispatch: the `format` setting decides which detectors run, in
// which order, which result is taken and which acceptance tests may withdraw
// its acceptance. "6x6" tries the square-frame search first, "35mm" the
// close-range 35 mm detector; both fall back to the retry pass over their
// one format. "auto" tries both detectors, then (with a rotation limit of at
// least 5 degrees) a quick narrow-angle pass over its candidate formats that
// it keeps only for a clearly good 3:2 frame, then the full best-format
// choice. Any other text, case variants included, runs only the retry pass.
//
// A result found by a dedicated detector is returned as it is; the tests
// judge only what the generic search found, because that search can mistake
// a holder window or the scanner bed for a frame.
#pragma once

#include "detect/detection/detect_context.hpp"
#include "detect/ranking/format_table.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kestrine {

// The chosen result, accepted or found but not accepted, or none. `spec` is
// the format table's entry for `format`; `max_rotation` bounds the rotation
// in degrees. The only lasting change to the context is the quick angle
// limit, set by the quick pass.
std::optional<FormatResult> detect_by_format(const DetectContext& context, std::string_view format,
                                             const FormatSpec& spec, double max_rotation);

// The formats "auto" searches: the 35 mm and medium formats when no
// perforation band was found, otherwise only the 35 mm and half frames.
std::vector<FormatSpec> auto_formats(const DetectContext& context);

// Whether the quick pass's result is clearly a good 3:2 frame: accepted,
// confidence at least 0.85, tilted at most 1 degree, at least 3/4 of the
// raster in width and height, within 2.5 % of 3:2, every edge stepping with
// a support of at least 0.45, and not bounded by a dark surround.
bool quick_result_taken(const LumaRaster& raster, const FormatResult& result);

// The acceptance tests that a result of the retry pass or the full
// best-format choice goes through under `format`: the holder-window test for
// "6x6"; the dark-surround test and the 35 mm geometry check for "35mm"; for
// "auto" the holder-window test, else the dark-surround test, then the
// geometry check; none for any other text.
void check_search_result(const LumaRaster& raster, std::string_view format, FormatResult& result);

}  // namespace kestrine
