// The WebP image of each strip or tile of a WebP-compressed TIFF, held to
// its strip or tile before libtiff decodes any of them.
//
// libtiff's WebP codec hands libwebp the strip's buffer, rows of the
// strip's width, and takes any image that fits in it: one narrower than
// the strip leaves the rest of every row as the buffer held it, and the
// strip is still read as decoded. So the image size is read from the
// header of each stream (RIFF, then the VP8X canvas or the VP8 or VP8L
// bitstream's own header, each also read as libwebp reads them without
// RIFF) and must be exactly that of its strip or tile: the image's width
// by the rows the strip holds (the last strip holding what remains), or
// the whole tile. A header not read here is left to libwebp, which refuses
// it.
#pragma once

#include "detect/io/tiff_source.hpp"

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrine {

// Why a strip or tile is refused, naming it; nothing when none is. Every
// strip or tile of the image (its layout already checked to lie within
// the file) is read through the source's descriptor.
std::optional<std::string> check_tiff_webp_strips(TIFF* tif, const TiffSource& source,
                                                  std::uint64_t image_height);

}  // namespace kestrine
