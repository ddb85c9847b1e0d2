// The BMP decoder with seams for tests.
#pragma once

#include "detect/io/image_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrine {

struct BmpReadSeam {
    // Called once the decoder has taken the file's size, which it checks
    // the layout against, and before it reads any byte: a test changes the
    // file there, as another program might.
    std::function<void()> before_reading{};
    // Called after every read of the file, with where it started and how
    // many bytes it got.
    std::function<void(std::uint64_t offset, std::size_t bytes)> on_read{};
};

// decode_bmp, through the seams that are set.
Status decode_bmp_with(int fd, RgbRowSink& sink, const BmpReadSeam& seam);

}  // namespace kestrine
