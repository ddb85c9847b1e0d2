// Decoding of preview images into rows of 8-bit RGB pixels.
//
// The decoder is chosen from the file name's extension alone (letter case
// ignored): png/apng, jpg/jpeg/jfif, tif/tiff, bmp. The content is never
// sniffed, so a PNG named .jpg fails. Whatever the stored layout, rows reach
// the sink as packed RGB triplets, top row first: grey is copied into R, G
// and B, alpha is dropped without blending, palettes are expanded, 16-bit
// samples become (v + 128) / 257, floating-point samples are clamped to
// [0, 1], multiplied by 255 and rounded half away from zero (not-a-number
// gives 0). No orientation tag, colour profile or gamma is applied.
//
// Every call is self-contained: the libraries' error handlers are installed
// per call and hold no global state, so photos decode in parallel safely.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

// Receives one decoded image. `begin` is called once, after the size checks
// and before any pixel buffer is allocated; then `row` once per image row,
// top to bottom, with width x 3 bytes.
class RgbRowSink {
public:
    virtual ~RgbRowSink() = default;
    virtual void begin(std::uint64_t width, std::uint64_t height) = 0;
    virtual void row(const std::uint8_t* rgb) = 0;
};

enum class ImageFormat { Png, Jpeg, Tiff, Bmp };

// A decoded image may need at most this many bytes in its own layout
// (samples per pixel x bytes per sample x width x height, palettes counted
// as expanded). Larger images are refused from their header.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 536870912;  // 512 MiB

// The extension of the path's file name, lower-cased: the text after the
// last '.'. Empty when the name has no '.' other than a leading one, ends in
// '.', or the path's last component is not a file name ("..", "/").
std::string image_extension(std::string_view path);

// The decoder named by the path's extension, if any.
std::optional<ImageFormat> image_format_for_path(std::string_view path);

// The decoder's refusal of an image with these dimensions and bytes per
// pixel, or nothing when it may be decoded: zero width or height has nothing
// to average, and the product is checked in 64 bits without overflow.
std::optional<std::string> decoded_size_problem(std::uint64_t width, std::uint64_t height,
                                                std::uint64_t bytes_per_pixel);

// The same for a decoder that holds `bytes` in all for the image.
std::optional<std::string> decoded_bytes_problem(std::uint64_t width, std::uint64_t height,
                                                 std::uint64_t bytes);

// Opens and decodes the preview at `path` into `sink`. Errors:
// "failed to open image: {path}" with the operating system's message as
// cause, or "not a regular file" when the path, its symbolic links followed,
// names a FIFO, a device or a directory (refused without blocking or reading);
// or "failed to decode image: {path}" with the decoder's message.
Status decode_image(const std::string& path, RgbRowSink& sink);

}  // namespace kestrine
