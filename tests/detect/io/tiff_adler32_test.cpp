// The checksum that tells a whole Deflate strip from a cut one must be
// zlib's to the bit: a wrong one sends every strip to the slow decode.
#include "detect/io/tiff_adler32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace kestrine {
namespace {

TEST(TiffAdler32, MatchesZlibAtEveryBlockBoundary) {
    std::vector<std::uint8_t> random(40000);
    std::uint32_t s = 7;
    for (auto& b : random) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    // All ones hold the largest sums between reductions.
    const std::vector<std::uint8_t> ones(40000, 0xFF);
    for (const std::vector<std::uint8_t>* data : std::vector<const std::vector<std::uint8_t>*>{&random, &ones}) {
        for (const std::size_t n : std::vector<std::size_t>{1, 15, 16, 17, 5551, 5552, 5553, 11104, 11121, 39990}) {
            for (const std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
                for (const std::uint32_t start : {1u, 0xFFE0FFE0u}) {
                    const std::uint8_t* p = data->data() + offset;
                    EXPECT_EQ(stream_adler32(start, p, n), adler32_z(start, p, n))
                        << n << " bytes from " << offset << ", starting at " << start;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kestrine
