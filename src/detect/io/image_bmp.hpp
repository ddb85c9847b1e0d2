// The BMP decoder with a seam for tests.
#pragma once

#include "detect/io/image_decode.hpp"

#include <functional>

namespace kestrine {

// decode_bmp, which calls `before_reading` (when set) once it has taken the
// file's size, which it checks the layout against, and before it reads any
// byte: a test changes the file there, as another program might.
Status decode_bmp_with_pause(int fd, RgbRowSink& sink, const std::function<void()>& before_reading);

}  // namespace kestrine
