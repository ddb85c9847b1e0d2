// BMP files of any header form, laid out field by field, for the BMP tests:
// the stored bytes of the pixel data are given as they are.
#pragma once

#include "detect/io/image_decode.hpp"
#include "detect/io/image_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine::testing {

struct BmpFile {
    std::uint32_t header_size = 40;  // 12 and 64: OS/2 1.x and 2.x
    std::int32_t width = 4;
    std::int32_t height = 2;  // negative: rows stored top down
    std::uint16_t bits = 8;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    // At file offset 54: the fields of a header of 52 bytes or more, or
    // the 12 bytes after a 40-byte one.
    std::vector<std::uint32_t> masks{};
    std::vector<std::array<std::uint8_t, 3>> palette{};  // RGB
    std::vector<std::uint8_t> gap{};  // between the palette and the pixel data
    std::vector<std::uint8_t> pixels{};

    std::vector<std::uint8_t> bytes() const {
        // Room for the fields written below, whatever size the header claims.
        std::vector<std::uint8_t> b(14 + std::max<std::uint32_t>(header_size, header_size == 12 ? 12 : 40), 0);
        const auto put = [&](std::size_t at, std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        b[0] = 'B';
        b[1] = 'M';
        put(14, header_size, 4);
        if (header_size == 12) {
            put(18, static_cast<std::uint32_t>(width), 2);
            put(20, static_cast<std::uint32_t>(height), 2);
            put(22, 1, 2);
            put(24, bits, 2);
        } else {
            put(18, static_cast<std::uint32_t>(width), 4);
            put(22, static_cast<std::uint32_t>(height), 4);
            put(26, 1, 2);
            put(28, bits, 2);
            put(30, compression, 4);
            put(34, static_cast<std::uint32_t>(pixels.size()), 4);
            put(46, colours_used, 4);
        }
        if (!masks.empty()) {
            b.resize(std::max<std::size_t>(b.size(), 54 + 4 * masks.size()), 0);
            for (std::size_t i = 0; i < masks.size(); ++i) put(54 + 4 * i, masks[i], 4);
        }
        for (const auto& entry : palette) {
            b.insert(b.end(), {entry[2], entry[1], entry[0]});
            if (header_size != 12) b.push_back(0);
        }
        b.insert(b.end(), gap.begin(), gap.end());
        put(10, static_cast<std::uint32_t>(b.size()), 4);
        b.insert(b.end(), pixels.begin(), pixels.end());
        put(2, static_cast<std::uint32_t>(b.size()), 4);
        return b;
    }
};

// A palette of n entries, entry i being (i, 255 - i, i / 2) in RGB.
inline std::vector<std::array<std::uint8_t, 3>> test_palette(unsigned n) {
    std::vector<std::array<std::uint8_t, 3>> p;
    for (unsigned i = 0; i < n; ++i) {
        p.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2)});
    }
    return p;
}

// The RGB of indices into test_palette.
inline std::vector<std::uint8_t> test_palette_rgb(const std::vector<unsigned>& indices) {
    std::vector<std::uint8_t> out;
    for (const unsigned i : indices) {
        out.insert(out.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i / 2)});
    }
    return out;
}

// Decodes `bytes` as the file `name` in `dir`.
inline Status decode_bmp_bytes(ScratchDir& dir, const std::vector<std::uint8_t>& bytes, RgbImage& image,
                               const std::string& name = "test.bmp") {
    const std::string path = dir.file(name);
    write_bytes(path, bytes);
    return decode_image(path, image);
}

}  // namespace kestrine::testing
