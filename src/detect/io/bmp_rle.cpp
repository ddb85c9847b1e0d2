#include "detect/io/bmp_rle.hpp"

#include <algorithm>
#include <cstring>

namespace kestrine {

namespace {
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::uint64_t kBlockBytes = 64 * 1024;
}

ForwardBytes::ForwardBytes(Read read, std::uint64_t start, std::uint64_t end)
    : read_(std::move(read)), offset_(start), end_(std::max(start, end)) {}

bool ForwardBytes::refill() {
    if (read_failed_ || offset_ == end_) return false;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, end_ - offset_));
    if (!buffer_) buffer_.reset(new std::uint8_t[kReadBytes]);
    const std::optional<std::size_t> got = read_(offset_, buffer_.get(), size);
    if (!got) {
        read_failed_ = true;
        return false;
    }
    // The file may have shrunk since its size was taken.
    if (*got == 0) {
        end_ = offset_;
        return false;
    }
    offset_ += *got;
    at_ = 0;
    filled_ = *got;
    return true;
}

IndexRows::IndexRows(std::uint64_t width, std::uint64_t height)
    : width_(width), pixels_(width * height), blocks_((pixels_ + kBlockBytes - 1) / kBlockBytes) {}

std::uint8_t* IndexRows::span_for_writing(std::uint64_t y, std::uint64_t x, std::uint64_t& count) {
    const std::uint64_t at = y * width_ + x;
    const std::uint64_t offset = at % kBlockBytes;
    count = std::min(width_ - x, kBlockBytes - offset);
    std::unique_ptr<std::uint8_t[]>& block = blocks_[at / kBlockBytes];
    // The last block holds only what is left of the image.
    if (!block) block.reset(new std::uint8_t[std::min(kBlockBytes, pixels_ - (at - offset))]());
    return block.get() + offset;
}

const std::uint8_t* IndexRows::span(std::uint64_t y, std::uint64_t x, std::uint64_t& count) const {
    const std::uint64_t at = y * width_ + x;
    const std::uint64_t offset = at % kBlockBytes;
    count = std::min(width_ - x, kBlockBytes - offset);
    // Zeros, in memory that is never written.
    static const std::uint8_t unwritten[kBlockBytes] = {};
    const std::unique_ptr<std::uint8_t[]>& block = blocks_[at / kBlockBytes];
    return (block ? block.get() : unwritten) + offset;
}

std::optional<std::string> read_bmp_run_lengths(ForwardBytes& in, unsigned bits, std::uint64_t width,
                                                std::uint64_t height, unsigned palette_entries, IndexRows& rows) {
    const std::string ends_early = "the run-length data ends before its end-of-bitmap code";
    const std::string stray = "a pixel refers to a colour missing from the palette";
    // A row ends where its plain form would: padded to 4 bytes. Some
    // writers encode that padding as pixels; they are not kept.
    const std::uint64_t row_end = (width * bits + 31) / 32 * 32 / bits;
    std::uint64_t x = 0;
    std::uint64_t y = 0;  // from the bottom row
    const auto place = [&](std::uint64_t count) -> std::optional<std::string> {
        if (y >= height) return std::string("a run lies past the last row");
        if (count > row_end - x) return std::string("a run reaches past the end of its row");
        return std::nullopt;
    };
    // Whether pixel i of a run that starts at x lies in the image.
    const auto kept = [&](std::uint64_t i) { return x + i < width; };
    // The part of row y in one block that was looked up last: pixels span_x
    // up to span_end (none once the row ends). Most codes are a pixel or two
    // long, and a row is written from left to right, so most lie in it.
    std::uint8_t* span = nullptr;
    std::uint64_t span_x = 0;
    std::uint64_t span_end = 0;
    // Writes the first n pixels of a code that starts at x, pixel i being
    // pixel(i), into the one or two blocks they reach.
    const auto write = [&](std::uint64_t n, const auto& pixel) {
        if (x + n <= span_end) {
            std::uint8_t* out = span + (x - span_x);
            for (std::uint64_t i = 0; i < n; ++i) out[i] = pixel(i);
            return;
        }
        for (std::uint64_t i = 0; i < n;) {
            if (x + i >= span_end) {
                std::uint64_t count = 0;
                span = rows.span_for_writing(y, x + i, count);
                span_x = x + i;
                span_end = span_x + count;
            }
            std::uint8_t* out = span + (x + i - span_x);
            for (const std::uint64_t end = std::min(n, span_end - x); i < end; ++i) *out++ = pixel(i);
        }
    };
    for (;;) {
        std::uint8_t first = 0;
        std::uint8_t second = 0;
        if (!in.next(first) || !in.next(second)) return ends_early;
        if (first != 0) {
            // A run of `first` pixels; at 4 bits it alternates the byte's
            // two nibbles, the high one first.
            if (auto problem = place(first)) return problem;
            const std::uint8_t even = bits == 8 ? second : second >> 4;
            const std::uint8_t odd = bits == 8 ? second : second & 0x0F;
            if ((kept(0) && even >= palette_entries) || (first > 1 && kept(1) && odd >= palette_entries)) {
                return stray;
            }
            if (kept(0)) {
                write(std::min<std::uint64_t>(first, width - x), [&](std::uint64_t i) { return (i & 1) ? odd : even; });
            }
            x += first;
            continue;
        }
        if (second == 0) {  // end of line
            if (y >= height) return std::string("an end of line lies past the last row");
            if (x < width) return std::string("an end of line leaves pixels of its row out");
            x = 0;
            ++y;
            span_end = 0;
        } else if (second == 1) {  // end of bitmap
            const bool whole = (y == height && x == 0) || (y + 1 == height && x >= width);
            if (!whole) return std::string("the end of bitmap leaves pixels out");
            return std::nullopt;
        } else if (second == 2) {  // delta: right, then up
            std::uint8_t right = 0;
            std::uint8_t up = 0;
            if (!in.next(right) || !in.next(up)) return ends_early;
            if (y >= height || right > row_end - x || up >= height - y) {
                return std::string("a delta reaches past the image");
            }
            // Only a move over the row's padding skips no pixel.
            if (up != 0 || (right != 0 && x < width)) return std::string("a delta leaves pixels out");
            x += right;
        } else {
            // `second` pixels stored as they are, in whole bytes, padded
            // to an even number of bytes.
            const unsigned count = second;
            if (auto problem = place(count)) return problem;
            const unsigned bytes = bits == 8 ? count : (count + 1) / 2;
            std::uint8_t indices[256];
            const auto put = [&](std::uint64_t i, std::uint8_t index) {
                if (i >= count || !kept(i)) return true;
                if (index >= palette_entries) return false;
                indices[i] = index;
                return true;
            };
            for (unsigned i = 0; i < bytes; ++i) {
                std::uint8_t b = 0;
                if (!in.next(b)) return ends_early;
                const bool fits = bits == 8 ? put(i, b) : put(2 * i, b >> 4) && put(2 * i + 1, b & 0x0F);
                if (!fits) return stray;
            }
            std::uint8_t pad = 0;
            if ((bytes & 1) != 0 && !in.next(pad)) return ends_early;
            if (kept(0)) write(std::min<std::uint64_t>(count, width - x), [&](std::uint64_t i) { return indices[i]; });
            x += count;
        }
    }
}

}  // namespace kestrine
