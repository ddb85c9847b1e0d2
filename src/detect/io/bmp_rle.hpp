// BMP run-length data (8 bits a pixel in bytes, 4 bits in nibbles), read
// into palette indices. The stream is checked as it is read: a run, an
// absolute block or a delta that reaches past its row or the image, an index
// the palette does not hold, or data that ends before the end-of-bitmap code
// is damage. So is a stream that leaves pixels out (by a delta, an early end
// of line or end of bitmap): every pixel comes from the data, which then
// holds at least two bytes for every 255 pixels, and a small file cannot
// claim a large image. The writers tried never leave a pixel out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// The bytes of a file from one offset on, a buffer of at most 64 KiB at a
// time, through `read` (which returns the bytes it read, fewer only at the
// end of the file, or nothing on a read error).
class ForwardBytes {
public:
    using Read = std::function<std::optional<std::size_t>(std::uint64_t offset, std::uint8_t* out, std::size_t size)>;

    ForwardBytes(Read read, std::uint64_t start, std::uint64_t end);

    // The next byte; false at the end of the file or on a read error.
    bool next(std::uint8_t& byte) {
        if (at_ == filled_ && !refill()) return false;
        byte = buffer_[at_++];
        return true;
    }
    bool read_failed() const { return read_failed_; }

private:
    bool refill();

    Read read_;
    std::uint64_t offset_;
    std::uint64_t end_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    bool read_failed_ = false;
};

// Palette indices, one byte a pixel, row after row from the bottom row as
// the file stores them, held in blocks of at most 64 KiB: a block may end
// inside a row, and a wide row spans several. A block is allocated, zeroed,
// only once the stream writes a pixel in it, so memory follows the data that
// was read however wide the rows are, and a run of at most 255 pixels lies
// in at most two blocks.
class IndexRows {
public:
    IndexRows(std::uint64_t width, std::uint64_t height);

    // Pixel x of row y and those after it in its row and its block: `count`
    // of them. For writing the block is allocated; for reading a block never
    // written holds zeros.
    std::uint8_t* span_for_writing(std::uint64_t y, std::uint64_t x, std::uint64_t& count);
    const std::uint8_t* span(std::uint64_t y, std::uint64_t x, std::uint64_t& count) const;

private:
    std::uint64_t width_;
    std::uint64_t pixels_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

// Reads run-length data of `bits` (4 or 8) a pixel up to its end-of-bitmap
// code into `rows`. Returns the damage found, if any; a read error shows as
// data that ends early, and `in.read_failed()` tells it apart.
std::optional<std::string> read_bmp_run_lengths(ForwardBytes& in, unsigned bits, std::uint64_t width,
                                                std::uint64_t height, unsigned palette_entries, IndexRows& rows);

}  // namespace kestrine
