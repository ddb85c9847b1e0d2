// The internal faults of raster access: a pixel index beyond the samples, and
// a raster record that is not usable (a side of 0, or a sample count other
// than width x height). Both mark a broken caller.
#pragma once

#include "luma_raster.hpp"
#include "source_location.hpp"

#include <cstdint>

namespace kestrine {

[[noreturn]] void pixel_index_fault(std::uint64_t index, std::uint64_t len,
                                    SourceLocation where = SourceLocation::current());

// Views and statistics check the shape once at construction so that their
// inner loops can read without bounds checks.
void check_raster_shape(const LumaRaster& raster,
                        SourceLocation where = SourceLocation::current());

}  // namespace kestrine
