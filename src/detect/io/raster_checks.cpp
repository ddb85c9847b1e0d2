#include "detect/io/raster_checks.hpp"

#include "fault.hpp"

#include <string>

namespace kestrine {

void pixel_index_fault(std::uint64_t index, std::uint64_t len, SourceLocation where) {
    fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
              std::to_string(index),
          where);
}

void check_raster_shape(const LumaRaster& raster, SourceLocation where) {
    const std::uint64_t w = raster.width;
    const std::uint64_t h = raster.height;
    // w * h must not wrap: a wrapped product could equal the sample count of
    // a raster far smaller than its sides claim.
    const bool sides_ok = w >= 1 && h >= 1 && w <= raster.samples.size() / h;
    if (!sides_ok || w * h != raster.samples.size()) {
        fault("raster of " + std::to_string(w) + "x" + std::to_string(h) + " holds " +
                  std::to_string(raster.samples.size()) + " samples",
              where);
    }
}

}  // namespace kestrine
