// The JPEG stream of each strip or tile of a JPEG-compressed TIFF, checked
// from its own markers before libtiff decodes any of them.
//
// Inside libtiff, libjpeg decodes a strip's whole frame whatever the strip
// needs of it, and nothing limits what it holds there: the coefficients of
// the whole frame when it has several scans, and a pass over the blocks for
// every scan. libtiff refuses a frame wider than its strip or tile, or
// taller in any strip but the one that ends the image, where it only warns:
// a frame there is taken as the strip's rows and more. So each stream is
// read (in bounded chunks, skipping its entropy-coded data) for its frame
// header and scan headers, and refused when
// - its frame is larger than its strip or tile, but for the one case libtiff
//   recovers from on purpose: the strip that ends the image, of the image's
//   width, whose frame has RowsPerStrip rows though fewer remain, where
//   RowsPerStrip is no taller than the image rounded up to a whole MCU row
//   of 16 (a writer that pads its last strip to full height; a larger count
//   is no strip an image of that height needs);
// - its scans pass over its blocks more often than any encoder writes (see
//   jpeg_scan_work.hpp).
// A stream that libjpeg would refuse on its own before its first scan (no
// frame, a layout it does not read) is left to libjpeg. A frame libjpeg
// reads in one scan is read up to that scan: libjpeg refuses a second one.
#pragma once

#include "detect/io/tiff_source.hpp"

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrine {

struct TiffJpegStrips {
    // Why a strip or tile is refused, naming it; nothing when none is.
    std::optional<std::string> problem;
    // The most libjpeg holds inside libtiff for the frame of one strip or
    // tile (its coefficients, for a frame of several scans): counted by the
    // decoder with its own buffers against the size limit.
    std::uint64_t codec_bytes = 0;
};

// Checks every strip or tile of the image (its layout already checked to
// lie within the file) through the source's descriptor.
TiffJpegStrips check_tiff_jpeg_strips(TIFF* tif, const TiffSource& source, std::uint64_t image_height);

}  // namespace kestrine
