// A grey image as a 24-bit uncompressed BMP (rows bottom up, padded to four
// bytes): the simplest file the engine decodes without loss.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine::fuzz {

// Appends the low `bytes` bytes of `v`, least significant first, as every
// BMP header field is stored.
inline void append_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string grey_bmp(std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>& grey) {
    const std::uint32_t row_bytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t data_size = row_bytes * height;
    std::string out;
    const auto u16 = [&](std::uint32_t v) { append_le(out, v, 2); };
    const auto u32 = [&](std::uint32_t v) { append_le(out, v, 4); };
    out += "BM";
    u32(54 + data_size);
    u32(0);
    u32(54);
    u32(40);
    u32(width);
    u32(height);
    u16(1);
    u16(24);
    u32(0);  // uncompressed
    u32(data_size);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (std::uint32_t y = height; y-- > 0;) {
        std::string row(row_bytes, '\0');
        for (std::uint32_t x = 0; x < width; ++x) {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<char>(grey[y * width + x]);
        }
        out += row;
    }
    return out;
}

}  // namespace kestrine::fuzz
