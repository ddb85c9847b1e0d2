// A classic little-endian TIFF taken apart at its first directory, for
// tests that need entries no writer makes: the entries are changed, added
// or removed, values that do not fit an entry are appended, and the file is
// put back together with its directory written last.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kestrine::testing {

struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;  // the value's bytes as stored, or its offset
};

class ClassicTiff {
public:
    explicit ClassicTiff(std::vector<std::uint8_t> file) : bytes_(std::move(file)) {
        if (bytes_.size() < 8 || bytes_[0] != 'I' || bytes_[1] != 'I' || u16(2) != 42) std::abort();
        const std::uint32_t ifd = u32(4);
        const std::uint32_t n = u16(ifd);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t e = ifd + 2 + 12 * i;
            entries_.push_back({static_cast<std::uint16_t>(u16(e)), static_cast<std::uint16_t>(u16(e + 2)),
                                u32(e + 4), u32(e + 8)});
        }
    }

    // Where the directory goes, unless more is appended first.
    std::uint32_t directory_offset() const { return static_cast<std::uint32_t>(bytes_.size() + bytes_.size() % 2); }

    // Where the file ends, unless more is appended or entries are added.
    std::uint32_t end_offset() const {
        return directory_offset() + 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4;
    }

    // Appends these bytes at a word boundary; their offset.
    std::uint32_t append(const std::vector<std::uint8_t>& data) {
        if (bytes_.size() % 2 != 0) bytes_.push_back(0);
        const auto at = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return at;
    }

    // Replaces the entry of this tag, or adds one.
    void set(TiffEntry entry) {
        remove(entry.tag);
        entries_.push_back(entry);
    }
    void remove(std::uint16_t tag) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [tag](const TiffEntry& e) { return e.tag == tag; }),
                       entries_.end());
    }
    const TiffEntry& entry(std::uint16_t tag) const {
        for (const TiffEntry& e : entries_) {
            if (e.tag == tag) return e;
        }
        std::abort();
    }

    // The whole file, its directory at directory_offset() in tag order.
    std::vector<std::uint8_t> file() const {
        std::vector<std::uint8_t> out = bytes_;
        if (out.size() % 2 != 0) out.push_back(0);
        const auto ifd = static_cast<std::uint32_t>(out.size());
        std::vector<TiffEntry> sorted = entries_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        put(out, sorted.size(), 2);
        for (const TiffEntry& e : sorted) {
            put(out, e.tag, 2);
            put(out, e.type, 2);
            put(out, e.count, 4);
            put(out, e.value, 4);
        }
        put(out, 0, 4);
        for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(ifd >> (8 * i));
        return out;
    }

private:
    static void put(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::uint32_t u16(std::size_t at) const { return bytes_[at] | (bytes_[at + 1] << 8); }
    std::uint32_t u32(std::size_t at) const {
        return bytes_[at] | (bytes_[at + 1] << 8) | (bytes_[at + 2] << 16) | (std::uint32_t{bytes_[at + 3]} << 24);
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<TiffEntry> entries_;
};

}  // namespace kestrine::testing
