#include "detect/io/bmp_rle.hpp"

#include <algorithm>
#include <cstring>

namespace kestrine {

namespace {
constexpr std::size_t kReadBytes = 64 * 1024;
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
    : width_(width),
      rows_per_block_(std::clamp<std::uint64_t>(kReadBytes / std::max<std::uint64_t>(width, 1), 1, height)),
      blocks_((height + rows_per_block_ - 1) / rows_per_block_) {}

std::uint8_t* IndexRows::row_for_writing(std::uint64_t y) {
    std::unique_ptr<std::uint8_t[]>& block = blocks_[y / rows_per_block_];
    if (!block) block.reset(new std::uint8_t[rows_per_block_ * width_]());
    return block.get() + (y % rows_per_block_) * width_;
}

const std::uint8_t* IndexRows::row(std::uint64_t y) const {
    const std::unique_ptr<std::uint8_t[]>& block = blocks_[y / rows_per_block_];
    return block ? block.get() + (y % rows_per_block_) * width_ : nullptr;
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
    // The row being written, looked up once a row.
    std::uint8_t* row = nullptr;
    std::uint64_t row_y = height;
    const auto at_x = [&] {
        if (row_y != y) {
            row = rows.row_for_writing(y);
            row_y = y;
        }
        return row + x;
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
                std::uint8_t* out = at_x();
                const std::uint64_t n = std::min<std::uint64_t>(first, width - x);
                for (unsigned i = 0; i < n; ++i) out[i] = (i & 1) ? odd : even;
            }
            x += first;
            continue;
        }
        if (second == 0) {  // end of line
            if (y >= height) return std::string("an end of line lies past the last row");
            if (x < width) return std::string("an end of line leaves pixels of its row out");
            x = 0;
            ++y;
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
            std::uint8_t* out = kept(0) ? at_x() : nullptr;
            const auto put = [&](std::uint64_t i, std::uint8_t index) {
                if (i >= count || !kept(i)) return true;
                if (index >= palette_entries) return false;
                out[i] = index;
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
            x += count;
        }
    }
}

}  // namespace kestrine
