#include "detect/io/tiff_webp_strips.hpp"

#include "detect/io/tiff_segments.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace kestrine {

namespace {

// The first bytes of a chunk or bitstream: enough for a chunk header and
// the VP8X canvas, or for the frame header of a bitstream.
using Head = std::array<std::uint8_t, 18>;

// Reads what of `head` lies within the stream from `at`; the bytes read.
std::size_t read_head(int fd, const TiffSegment& s, std::uint64_t at, Head& head) {
    head.fill(0);
    if (at >= s.bytes) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), s.bytes - at));
    ssize_t got;
    do {
        got = ::pread(fd, head.data(), want, static_cast<off_t>(s.offset + at));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
}

bool tag_is(const Head& head, std::size_t at, const char* tag) { return std::memcmp(head.data() + at, tag, 4) == 0; }

std::uint32_t little_endian(const Head& head, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | head[at + static_cast<std::size_t>(i)];
    return v;
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image size the stream declares, read as libwebp reads its headers:
// an optional RIFF header; a VP8X chunk, only after RIFF, whose canvas
// the image must fill; chunks before the bitstream skipped only after
// VP8X (when its canvas is taken instead) or, without RIFF, from an ALPH
// chunk on; an optional "VP8 " or "VP8L" chunk header; then the bitstream,
// lossless when it starts with its signature 0x2f. A lossy (VP8) frame
// starts with a 3-byte frame tag, its key-frame bit clear, the start code
// 9d 01 2a, then 14-bit width and height, 16 bits each little-endian; a
// lossless (VP8L) one with 0x2f, then 14-bit width - 1 and height - 1
// packed little-endian, an alpha bit and a 3-bit version 0. A VP8X chunk
// holds 10 bytes: 4 of flags, then 24-bit canvas width - 1 and height - 1.
std::optional<Size> webp_size(int fd, const TiffSegment& s) {
    Head head;
    if (read_head(fd, s, 0, head) < 12) return std::nullopt;
    const bool riff = tag_is(head, 0, "RIFF") && tag_is(head, 8, "WEBP");
    std::uint64_t at = riff ? 12 : 0;
    std::size_t got = read_head(fd, s, at, head);
    if (got >= 8 && tag_is(head, 0, "VP8X")) {
        if (!riff || got < 18 || little_endian(head, 4, 4) != 10) return std::nullopt;
        return Size{little_endian(head, 12, 3) + 1, little_endian(head, 15, 3) + 1};
    }
    if (!riff && got >= 8 && tag_is(head, 0, "ALPH")) {
        while (!tag_is(head, 0, "VP8 ") && !tag_is(head, 0, "VP8L")) {
            const std::uint64_t size = little_endian(head, 4, 4);
            at += 8 + size + (size & 1);
            got = read_head(fd, s, at, head);
            if (got < 8) return std::nullopt;
        }
    }
    bool lossless = false;
    if (got >= 8 && (tag_is(head, 0, "VP8 ") || tag_is(head, 0, "VP8L"))) {
        lossless = tag_is(head, 0, "VP8L");
        at += 8;
        got = read_head(fd, s, at, head);
    } else {
        lossless = got >= 5 && head[0] == 0x2F && head[4] >> 5 == 0;
    }
    if (lossless) {
        if (got < 5 || head[0] != 0x2F || head[4] >> 5 != 0) return std::nullopt;
        const std::uint32_t bits = little_endian(head, 1, 4);
        return Size{(bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1};
    }
    if (got < 10 || (head[0] & 1) != 0 || head[3] != 0x9D || head[4] != 0x01 || head[5] != 0x2A) {
        return std::nullopt;
    }
    const Size size{little_endian(head, 6, 2) & 0x3FFF, little_endian(head, 8, 2) & 0x3FFF};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

}  // namespace

std::optional<std::string> check_tiff_webp_strips(TIFF* tif, const TiffSource& source,
                                                  std::uint64_t image_height) {
    std::optional<std::string> problem;
    for_each_tiff_segment(tif, image_height, [&](const TiffSegment& s) {
        const std::optional<Size> size = webp_size(source.fd, s);
        if (!size || (size->width == s.width && size->height == s.rows)) return true;
        problem = s.name + " holds a WebP image of " + std::to_string(size->width) + " x " +
                  std::to_string(size->height) + " pixels, not the " + s.kind + "'s " + std::to_string(s.width) +
                  " x " + std::to_string(s.rows);
        return false;
    });
    return problem;
}

}  // namespace kestrine
