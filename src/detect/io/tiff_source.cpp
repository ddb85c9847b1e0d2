#include "detect/io/tiff_source.hpp"

#include "detect/io/tiff_messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <unistd.h>

namespace kestrine {

namespace {

tmsize_t source_read(thandle_t handle, void* buffer, tmsize_t size) noexcept {
    auto* s = static_cast<TiffSource*>(handle);
    if (size < 0) return -1;
    if (s->reading_directory &&
        std::binary_search(s->refused.begin(), s->refused.end(),
                           std::pair{s->position, static_cast<std::uint64_t>(size)})) {
        return 0;
    }
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(s->fd, static_cast<char*>(buffer) + done,
                                    static_cast<std::size_t>(size - done),
                                    static_cast<off_t>(s->position));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? done : -1;
        if (got == 0) break;
        done += got;
        s->position += static_cast<std::uint64_t>(got);
    }
    return done;
}

tmsize_t source_write(thandle_t, void*, tmsize_t) noexcept { return -1; }

toff_t source_seek(thandle_t handle, toff_t offset, int whence) noexcept {
    auto* s = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->position;
    if (whence == SEEK_END) base = s->size;
    s->position = base + offset;
    return s->position;
}

int source_close(thandle_t handle) noexcept { return ::close(static_cast<TiffSource*>(handle)->fd); }

toff_t source_size(thandle_t handle) noexcept { return static_cast<TiffSource*>(handle)->size; }

int source_map(thandle_t, void**, toff_t*) noexcept { return 0; }

void source_unmap(thandle_t, void*, toff_t) noexcept {}

// Descriptive values libtiff may hold after reading the directory. Text,
// colour profiles, embedded editor data and unknown tags are all read whole
// when the directory is; many entries may name the same bytes, so a small
// file could make the library hold many times its size. Real files keep
// such values to a few megabytes in all.
constexpr std::uint64_t kMaxTiffMetadataBytes = 16u << 20;

// The largest value libtiff reads at all; it refuses a longer one unread.
constexpr std::uint64_t kMaxTiffValueBytes = 0x7FFFFFFF;

using Read = std::pair<std::uint64_t, std::uint64_t>;  // offset, bytes

// The reads libtiff makes of a value held outside its entry, when the file
// is not mapped: 1 MiB, then 10, 100 and 1000 MiB, then the rest, each
// only if the one before came whole, so that a value claiming more than
// the file holds costs about what it holds.
struct ValueReads {
    Read reads[5];
    int count = 0;
};

ValueReads value_reads(std::uint64_t at, std::uint64_t bytes) {
    ValueReads v;
    std::uint64_t chunk = 1u << 20;
    constexpr std::uint64_t kLargestChunk = 1000u << 20;
    while (bytes > 0 && v.count < 5) {
        std::uint64_t n = bytes;
        if (n >= chunk && chunk < kLargestChunk) {
            n = chunk;
            chunk *= 10;
        }
        v.reads[v.count++] = {at, n};
        at += n;
        bytes -= n;
    }
    return v;
}

// The widths of the types up to TIFF_IFD8; libtiff ignores others.
int type_width(std::uint64_t type) {
    constexpr int kWidths[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < 19 ? kWidths[type] : 0;
}

}  // namespace

void survey_tiff_directory(TiffSource& source) {
    std::uint8_t header[16];
    if (::pread(source.fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) return;
    const auto number = [little](const std::uint8_t* p, unsigned bytes) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            v |= std::uint64_t{p[little ? i : bytes - 1 - i]} << (8 * i);
        }
        return v;
    };
    const std::uint64_t version = number(header + 2, 2);
    if (version != 42 && version != 43) return;
    const bool big = version == 43;
    const unsigned count_bytes = big ? 8 : 2;
    const unsigned entry_bytes = big ? 20 : 12;
    const unsigned inline_bytes = big ? 8 : 4;
    const std::uint64_t directory = big ? number(header + 8, 8) : number(header + 4, 4);
    std::uint8_t count_field[8];
    if (directory > source.size || source.size - directory < count_bytes ||
        ::pread(source.fd, count_field, count_bytes, static_cast<off_t>(directory)) !=
            static_cast<ssize_t>(count_bytes)) {
        return;
    }
    // The count is checked against libtiff's limit and the bytes the file
    // holds before anything is set aside for the entries.
    const std::uint64_t entries = number(count_field, count_bytes);
    if (entries > kMaxTiffDirectoryEntries || entries > (source.size - directory - count_bytes) / entry_bytes) {
        return;
    }
    std::vector<std::uint8_t> table(entries * entry_bytes);
    if (::pread(source.fd, table.data(), table.size(), static_cast<off_t>(directory + count_bytes)) !=
        static_cast<ssize_t>(table.size())) {
        return;
    }
    // The value of an entry that is not held in the entry itself.
    const auto value_at = [&](const std::uint8_t* e) { return number(e + (big ? 12 : 8), inline_bytes); };
    const auto value_bytes = [&](const std::uint8_t* e) {
        const std::uint64_t values = number(e + 4, big ? 8 : 4);
        std::uint64_t bytes = 0;
        const int width = type_width(number(e + 2, 2));
        if (width <= 0 || __builtin_mul_overflow(values, static_cast<std::uint64_t>(width), &bytes)) {
            return ~std::uint64_t{0};
        }
        return bytes;
    };

    // The reads that must reach libtiff whatever a descriptive entry claims:
    // the header, the directory, and the values of the tags the samples
    // depend on.
    std::vector<Read> needed = {{0, 8}, {8, 8}, {directory, count_bytes},
                                {directory + count_bytes, entries * entry_bytes},
                                {directory + count_bytes + entries * entry_bytes, big ? 8u : 4u}};
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = table.data() + i * entry_bytes;
        const std::uint64_t bytes = value_bytes(e);
        if (!is_tiff_sample_tag(static_cast<std::uint32_t>(number(e, 2))) || bytes <= inline_bytes ||
            bytes > kMaxTiffValueBytes) {
            continue;
        }
        const ValueReads reads = value_reads(value_at(e), bytes);
        needed.insert(needed.end(), reads.reads, reads.reads + reads.count);
    }
    std::sort(needed.begin(), needed.end());
    const auto is_needed = [&](const Read& r) { return std::binary_search(needed.begin(), needed.end(), r); };
    // Refused at its first read that nothing needed shares: libtiff stops
    // at a short read. A value that only repeats needed reads cannot be
    // told from them; it is refused at its first all the same, and the
    // file fails, rather than let many entries hold a needed value's bytes
    // many times over.
    const auto refuse = [&](std::uint64_t at, std::uint64_t bytes) {
        const ValueReads reads = value_reads(at, bytes);
        const Read* chosen = std::find_if_not(reads.reads, reads.reads + reads.count, is_needed);
        source.refused.push_back(chosen != reads.reads + reads.count ? *chosen : reads.reads[0]);
    };

    // The value of an entry as libtiff reads a tag of one integer into a
    // field whose largest value is `largest`: from any integer type, held
    // in the entry or not. Nothing when libtiff refuses it (another count
    // or type, a negative value, one past the field), which drops the tag
    // or fails the open: a value read from some types only would let the
    // type of an entry change what the file means.
    const unsigned value_offset = big ? 12 : 8;
    const auto integer_value = [&](const std::uint8_t* e, std::uint64_t largest) -> std::optional<std::uint64_t> {
        const std::uint64_t type = number(e + 2, 2);
        const bool is_signed = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
        const unsigned width = type == TIFF_BYTE || type == TIFF_SBYTE     ? 1
                               : type == TIFF_SHORT || type == TIFF_SSHORT ? 2
                               : type == TIFF_LONG || type == TIFF_SLONG   ? 4
                               : type == TIFF_LONG8 || type == TIFF_SLONG8 ? 8
                                                                           : 0;
        if (width == 0 || number(e + 4, big ? 8 : 4) != 1) return std::nullopt;
        std::uint8_t stored[8];
        const std::uint8_t* value = e + value_offset;
        if (width > inline_bytes) {
            if (::pread(source.fd, stored, width, static_cast<off_t>(value_at(e))) != static_cast<ssize_t>(width)) {
                return std::nullopt;
            }
            value = stored;
        }
        const std::uint64_t v = number(value, width);
        if ((is_signed && (v >> (8 * width - 1)) != 0) || v > largest) return std::nullopt;
        return v;
    };

    std::uint64_t admitted = 0;
    // libtiff keeps the first of a tag listed twice, and takes the strip
    // and tile forms of each list for one another, the later in the
    // directory counting.
    bool seen[5] = {};
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = table.data() + i * entry_bytes;
        const auto tag = static_cast<std::uint32_t>(number(e, 2));
        const std::uint64_t values = number(e + 4, big ? 8 : 4);
        const int layout_tag = tag == TIFFTAG_STRIPOFFSETS      ? 0
                               : tag == TIFFTAG_TILEOFFSETS     ? 1
                               : tag == TIFFTAG_STRIPBYTECOUNTS ? 2
                               : tag == TIFFTAG_TILEBYTECOUNTS  ? 3
                               : tag == TIFFTAG_ROWSPERSTRIP    ? 4
                                                                : -1;
        if (layout_tag >= 0 && !std::exchange(seen[layout_tag], true)) {
            if (layout_tag < 2) source.offsets_listed = values;
            if (layout_tag == 2 || layout_tag == 3) source.byte_counts_listed = values;
            if (layout_tag == 4) {
                if (const auto rows = integer_value(e, 0xFFFFFFFFu)) source.rows_per_strip = *rows;
            }
        }
        if (tag == TIFFTAG_PHOTOMETRIC && !std::exchange(source.photometric_listed, true)) {
            if (const auto photometric = integer_value(e, 0xFFFFu)) {
                source.photometric = static_cast<std::uint16_t>(*photometric);
            }
        }
        if (is_tiff_sample_tag(tag)) continue;
        const std::uint64_t bytes = value_bytes(e);
        if (bytes <= inline_bytes || bytes > kMaxTiffValueBytes) continue;
        // A value past the end of the file is unreadable: libtiff drops it
        // without holding it. One that runs past the end is dropped too,
        // once read to the end.
        const std::uint64_t at = value_at(e);
        if (at >= source.size) continue;
        if (bytes > source.size - at) {
            refuse(at, bytes);
        } else if (bytes <= kMaxTiffMetadataBytes - admitted) {
            admitted += bytes;
        } else {
            refuse(at, bytes);
        }
    }
    std::sort(source.refused.begin(), source.refused.end());
    source.surveyed = true;
}

TIFF* open_tiff_source(TiffSource& source, TIFFOpenOptions* options) {
    return TIFFClientOpenExt("TIFF", "rm", &source, source_read, source_write, source_seek, source_close,
                             source_size, source_map, source_unmap, options);
}

}  // namespace kestrine
