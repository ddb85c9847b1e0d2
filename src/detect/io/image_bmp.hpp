// The BMP decoder with a seam for tests.
#pragma once

#include "detect/io/image_decode.hpp"

#include <functional>

namespace kestrine {

// decode_bmp, which calls `before_pixel_data` (when set) once the file's
// size has been checked against its layout and before any pixel data is
// read: a test changes the file there, as another program might.
Status decode_bmp_with_pause(int fd, RgbRowSink& sink, const std::function<void()>& before_pixel_data);

}  // namespace kestrine
