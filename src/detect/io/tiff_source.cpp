#include "detect/io/tiff_source.hpp"

#include "detect/io/tiff_messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace kestrine {

namespace {

tmsize_t source_read(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<TiffSource*>(handle);
    if (size < 0) return -1;
    if (s->reading_directory) {
        for (const auto& [begin, end] : s->refused) {
            if (s->position >= begin && s->position < end) return 0;
        }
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

tmsize_t source_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t source_seek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->position;
    if (whence == SEEK_END) base = s->size;
    s->position = base + offset;
    return s->position;
}

int source_close(thandle_t handle) { return ::close(static_cast<TiffSource*>(handle)->fd); }

toff_t source_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

int source_map(thandle_t, void**, toff_t*) { return 0; }

void source_unmap(thandle_t, void*, toff_t) {}

// Descriptive values libtiff may hold after reading the directory. Text,
// colour profiles, embedded editor data and unknown tags are all read whole
// when the directory is; many entries may name the same bytes, so a small
// file could make the library hold many times its size. Real files keep
// such values to a few megabytes in all.
constexpr std::uint64_t kMaxTiffMetadataBytes = 16u << 20;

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
    const std::uint64_t entries = number(count_field, count_bytes);
    if (entries > (source.size - directory - count_bytes) / entry_bytes) return;
    std::vector<std::uint8_t> table(entries * entry_bytes);
    if (::pread(source.fd, table.data(), table.size(), static_cast<off_t>(directory + count_bytes)) !=
        static_cast<ssize_t>(table.size())) {
        return;
    }
    std::uint64_t admitted = 0;
    // libtiff keeps the first of a tag listed twice, and takes the strip
    // and tile forms of each list for one another, the later in the
    // directory counting.
    bool seen[5] = {};
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = table.data() + i * entry_bytes;
        const auto tag = static_cast<std::uint32_t>(number(e, 2));
        const std::uint64_t type = number(e + 2, 2);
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
            const unsigned width = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : big && type == TIFF_LONG8 ? 8 : 0;
            if (layout_tag == 4 && values == 1 && width > 0) {
                source.rows_per_strip = number(e + (big ? 12 : 8), width);
            }
        }
        if (is_tiff_sample_tag(tag)) continue;
        // The widths of the types up to TIFF_IFD8; libtiff ignores others.
        constexpr int kWidths[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        const int width = type < 19 ? kWidths[type] : 0;
        std::uint64_t bytes = 0;
        if (width <= 0 || __builtin_mul_overflow(values, static_cast<std::uint64_t>(width), &bytes) ||
            bytes <= inline_bytes) {
            continue;
        }
        // A value past the end of the file is unreadable: libtiff drops it
        // without holding it.
        const std::uint64_t at = number(e + (big ? 12 : 8), inline_bytes);
        if (at >= source.size) continue;
        if (bytes <= kMaxTiffMetadataBytes - admitted) {
            admitted += bytes;
            continue;
        }
        source.refused.emplace_back(at, at + std::min(bytes, source.size - at));
    }
    source.surveyed = true;
}

TIFF* open_tiff_source(const std::string& name, TiffSource& source, TIFFOpenOptions* options) {
    return TIFFClientOpenExt(name.c_str(), "rm", &source, source_read, source_write, source_seek,
                             source_close, source_size, source_map, source_unmap, options);
}

}  // namespace kestrine
