// The strips or tiles of a TIFF image as a codec inside libtiff decodes
// them: where each lies in the file and the pixels it stands for, for the
// checks of compressed data made before libtiff decodes any.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kestrine {

struct TiffSegment {
    std::string name;             // "strip 3", "tile 0"
    const char* kind = "";        // "strip" or "tile"
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;      // the image's for a strip, the tile's
    std::uint64_t rows = 0;       // the tile's, or those of the image the strip holds
    std::uint32_t full_rows = 0;  // RowsPerStrip, or the tile's rows
    bool ends_image = false;      // a strip holding the image's last row
};

// Calls `visit` for each strip or tile whose offset and byte count libtiff
// reads, in order, until it returns false; none when RowsPerStrip is 0.
void for_each_tiff_segment(TIFF* tif, std::uint64_t image_height,
                           const std::function<bool(const TiffSegment&)>& visit);

}  // namespace kestrine
