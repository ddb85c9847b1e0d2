// The first directory of a TIFF written by libtiff, edited in place by the
// decoder tests to make the layouts libtiff will not write.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrine::testing {

// Directory entries of a little-endian TIFF as libtiff writes it, classic
// or BigTIFF.
class Directory {
public:
    explicit Directory(std::vector<std::uint8_t>& b) : b_(b) {
        if (b_[0] != 'I') std::abort();  // written in the host's little-endian order
        big_ = b_[2] == 43;
        ifd_ = big_ ? get(8, 8) : get(4, 4);
    }

    std::size_t entry(std::uint16_t tag) const {
        const std::uint64_t entries = get(ifd_, big_ ? 8 : 2);
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::size_t e = ifd_ + (big_ ? 8 : 2) + (big_ ? 20 : 12) * i;
            if (u16(e) == tag) return e;
        }
        std::abort();
    }

    std::uint32_t file_size() const { return static_cast<std::uint32_t>(b_.size()); }

    // One LONG value, in the entry itself.
    void set_long(std::uint16_t tag, std::uint32_t value) { set_value(tag, 4, value, 4); }

    // One value of this type, `bytes` wide: in the entry when it fits,
    // otherwise appended to the file.
    void set_value(std::uint16_t tag, std::uint16_t type, std::uint64_t value, unsigned bytes) {
        const std::size_t e = entry(tag);
        put(e + 2, type, 2);
        put(e + 4, 1, count_bytes());
        put(value_at(e), 0, inline_bytes());
        if (bytes <= inline_bytes()) {
            put(value_at(e), value, bytes);
            return;
        }
        if (b_.size() % 2 != 0) b_.push_back(0);
        const std::size_t at = b_.size();
        b_.resize(at + bytes);
        put(at, value, bytes);
        put(value_at(e), at, inline_bytes());
    }

    // Element i of a SHORT or LONG array.
    std::uint32_t element(std::uint16_t tag, std::uint32_t i) const {
        const std::size_t at = element_at(tag, i);
        return type(tag) == 3 ? u16(at) : u32(at);
    }
    void set_element(std::uint16_t tag, std::uint32_t i, std::uint32_t value) {
        put(element_at(tag, i), value, type(tag) == 3 ? 2 : 4);
    }

    // The entry made to hold its first value alone.
    void keep_first(std::uint16_t tag) { set_long(tag, element(tag, 0)); }

    void set_count(std::uint16_t tag, std::uint32_t count) { put(entry(tag) + 4, count, count_bytes()); }

    void retag(std::uint16_t tag, std::uint16_t other) { put(entry(tag), other, 2); }

private:
    unsigned count_bytes() const { return big_ ? 8 : 4; }
    unsigned inline_bytes() const { return big_ ? 8 : 4; }
    std::size_t value_at(std::size_t e) const { return e + 4 + count_bytes(); }
    std::uint64_t get(std::size_t at, unsigned bytes) const {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t{b_[at + i]} << (8 * i);
        return v;
    }
    void put(std::size_t at, std::uint64_t v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) b_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::uint32_t u16(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 2)); }
    std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint32_t type(std::uint16_t tag) const { return u16(entry(tag) + 2); }
    std::size_t element_at(std::uint16_t tag, std::uint32_t i) const {
        const std::size_t e = entry(tag);
        if (type(tag) != 3 && type(tag) != 4) std::abort();
        const std::size_t width = type(tag) == 3 ? 2 : 4;
        const std::uint64_t count = get(e + 4, count_bytes());
        if (i >= count) std::abort();
        return count * width <= inline_bytes() ? value_at(e) + i * width
                                               : get(value_at(e), inline_bytes()) + i * width;
    }

    std::vector<std::uint8_t>& b_;
    bool big_ = false;
    std::size_t ifd_ = 0;
};

}  // namespace kestrine::testing
