/*
 * Works out the layout common to all segments once, then refills one TiffSegment for each visit,
 * so a visitor must copy whatever it keeps.
 */
#include "detect/io/tiff_segments.hpp"

#include <algorithm>

namespace kestrine {

void for_each_tiff_segment(TIFF* tif, std::uint64_t image_height,
                           const std::function<bool(const TiffSegment&)>& visit) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    TiffSegment s;
    s.kind = tiled ? "tile" : "strip";
    std::uint32_t per_plane = count;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &s.width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &s.full_rows);
        s.rows = s.full_rows;
    } else {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s.full_rows);
        if (s.full_rows == 0) return;
        // Rounds up, so 100 rows at 30 a strip give 4; the sum is 64-bit, as RowsPerStrip defaults
        // to 0xFFFFFFFF.
        per_plane = static_cast<std::uint32_t>((image_height + s.full_rows - 1) / s.full_rows);
        // An image height of 0 would otherwise make the modulo below divide by zero.
        if (per_plane == 0) return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        s.offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
        s.bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &failed);
        if (failed) continue;
        if (!tiled) {
            // Separate planes number their strips on from one another, so rows restart in each:
            // with 4 a plane, strip 7 starts at row 90 and holds 10.
            const std::uint64_t row0 = std::uint64_t{i % per_plane} * s.full_rows;
            s.rows = row0 < image_height ? std::min<std::uint64_t>(s.full_rows, image_height - row0) : 0;
            s.ends_image = row0 + s.rows == image_height;
        }
        s.name = std::string(s.kind) + " " + std::to_string(i);
        if (!visit(s)) return;
    }
}

}  // namespace kestrine
