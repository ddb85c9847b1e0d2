// The first directory of a TIFF written by libtiff, edited in place by the
// decoder tests to make the layouts libtiff will not write.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrine::testing {

// Directory entries of a little-endian classic TIFF as libtiff writes it.
class Directory {
public:
    explicit Directory(std::vector<std::uint8_t>& b) : b_(b) {
        if (b_[0] != 'I') std::abort();  // written in the host's little-endian order
        std::memcpy(&ifd_, b_.data() + 4, 4);
    }

    std::size_t entry(std::uint16_t tag) const {
        const std::uint32_t entries = u16(ifd_);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t e = ifd_ + 2 + 12 * i;
            if (u16(e) == tag) return e;
        }
        std::abort();
    }

    std::uint32_t file_size() const { return static_cast<std::uint32_t>(b_.size()); }

    // One LONG value, in the entry itself.
    void set_long(std::uint16_t tag, std::uint32_t value) {
        const std::size_t e = entry(tag);
        b_[e + 2] = 4;
        b_[e + 3] = 0;
        const std::uint32_t one = 1;
        std::memcpy(b_.data() + e + 4, &one, 4);
        std::memcpy(b_.data() + e + 8, &value, 4);
    }

    // Element i of a SHORT or LONG array.
    std::uint32_t element(std::uint16_t tag, std::uint32_t i) const {
        const std::size_t at = element_at(tag, i);
        return type(tag) == 3 ? u16(at) : u32(at);
    }
    void set_element(std::uint16_t tag, std::uint32_t i, std::uint32_t value) {
        const std::size_t at = element_at(tag, i);
        if (type(tag) == 3) {
            b_[at] = static_cast<std::uint8_t>(value);
            b_[at + 1] = static_cast<std::uint8_t>(value >> 8);
        } else {
            std::memcpy(b_.data() + at, &value, 4);
        }
    }

    // The entry made to hold its first value alone.
    void keep_first(std::uint16_t tag) { set_long(tag, element(tag, 0)); }

    void set_count(std::uint16_t tag, std::uint32_t count) {
        std::memcpy(b_.data() + entry(tag) + 4, &count, 4);
    }

    void retag(std::uint16_t tag, std::uint16_t other) {
        const std::size_t e = entry(tag);
        b_[e] = static_cast<std::uint8_t>(other);
        b_[e + 1] = static_cast<std::uint8_t>(other >> 8);
    }

private:
    std::uint32_t u16(std::size_t at) const { return b_[at] | (b_[at + 1] << 8); }
    std::uint32_t u32(std::size_t at) const {
        std::uint32_t v;
        std::memcpy(&v, b_.data() + at, 4);
        return v;
    }
    std::uint32_t type(std::uint16_t tag) const { return u16(entry(tag) + 2); }
    std::size_t element_at(std::uint16_t tag, std::uint32_t i) const {
        const std::size_t e = entry(tag);
        const std::size_t width = type(tag) == 3 ? 2 : 4;
        const std::uint32_t count = u32(e + 4);
        if (i >= count) std::abort();
        return count * width <= 4 ? e + 8 + i * width : u32(e + 8) + i * width;
    }

    std::vector<std::uint8_t>& b_;
    std::uint32_t ifd_ = 0;
};

}  // namespace kestrine::testing
