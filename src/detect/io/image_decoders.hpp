// The per-format decoders behind decode_image, and the sample conversions
// they share. Each decoder takes over an open file descriptor (and closes
// it), reports the image size to the sink only after decoded_size_problem
// found none, and returns its own message as the error; decode_image adds
// the path.
#pragma once

#include "detect/io/image_decode.hpp"
#include "numeric.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrine {

Status decode_png(int fd, RgbRowSink& sink);
Status decode_jpeg(int fd, RgbRowSink& sink);
Status decode_tiff(int fd, RgbRowSink& sink);
Status decode_bmp(int fd, RgbRowSink& sink);

// The cause of a decode that ran out of memory, in a decoder's own buffers,
// inside its library or in the sink; decode_image gives it to any
// std::bad_alloc a decoder lets through.
inline constexpr const char* kOutOfMemoryMessage = "not enough memory to decode the image";

// For the decoders whose libraries leave by longjmp: between setjmp and the
// jump they build no string in their own frame, since the compiler cannot
// promise to keep such a variable across it. These store a refusal from out
// of line instead, the size refusals of decoded_size_problem and
// decoded_bytes_problem; each returns whether it stored one.
bool refuse_pixel_size(std::optional<std::string>& refusal, std::uint64_t width,
                       std::uint64_t height, std::uint64_t bytes_per_pixel);
bool refuse_image_bytes(std::optional<std::string>& refusal, std::uint64_t width,
                        std::uint64_t height, std::uint64_t bytes);
void refuse(std::optional<std::string>& refusal, const char* text);

// A 16-bit sample scaled to 8 bits with rounding, in integers.
inline std::uint8_t sample16_to_8(std::uint32_t v) {
    return static_cast<std::uint8_t>((v + 128) / 257);
}

// A sample of n bits (1 to 8) stretched to the full 8-bit range.
inline std::uint8_t sample_bits_to_8(std::uint32_t v, unsigned bits) {
    const std::uint32_t max = (1u << bits) - 1;
    return static_cast<std::uint8_t>(v * 255 / max);
}

// A floating-point sample: clamped to [0, 1], times 255, rounded half away
// from zero, computed in the sample's own precision; not-a-number gives 0.
template <class Real>
inline std::uint8_t float_sample_to_8(Real v) {
    if (std::isnan(v)) return 0;
    const Real clamped = v < Real(0) ? Real(0) : (v > Real(1) ? Real(1) : v);
    const Real scaled = clamped * Real(255);
    return round_to<std::uint8_t>(static_cast<double>(scaled));
}

}  // namespace kestrine
