// One decoder (chosen at build time by FUZZ_IMAGE_EXTENSION): the input
// bytes are written to a file with that extension and decoded by the real
// entry point into the real working-raster builder; an input whose header
// claims an image larger than fuzzing needs is skipped (see kPixelBudget).
// Beyond memory safety:
// - the size is announced once, before any row, and never more rows than
//   that arrive; every row is readable over its whole width;
// - a decode that succeeds delivered every row, and its raster has the
//   geometry of the announced size with every sample in [0, 1];
// - a failed decode is reported as a decoding failure of that path;
// - a decode that succeeds did not make up pixels: the file holds at least
//   the fewest bits its format needs for an image of that size (see
//   fewest_bits; for BMP every byte its header declares), so rows padded
//   after cut-short or missing data show;
// - where the library can fill the decoders' pixel buffers with a byte
//   first, decoding again over another byte gives the same rows: no byte
//   of the image is one that no decoder wrote (a strip that decodes short);
// - a Huffman-coded JPEG that still decodes when bytes are put in before
//   its end marker (its decoder read them as data) decodes to the same
//   rows, but for its last row of blocks: no row was decoded from past the
//   end of the data. (An arithmetic decoder decodes zeros there by design:
//   its encoder drops the zero bytes that end a scan, so a file cut and
//   closed with an end marker is one it may have written, and is taken.)
// - a TIFF decodes to the same rows when every byte its first directory
//   does not declare (as the header, the directory, a tag's value or a
//   strip or tile within its byte count) is changed: no sample came from
//   bytes the file never declared as image data (a layout the library
//   estimated, a strip read on past its byte count).
#include "detect/io/image_decode.hpp"
#include "detect/io/working_raster.hpp"
#include "fuzz_check.hpp"
#include "scratch_dir.hpp"

#if __has_include("detect/io/decoder_poison.hpp")
#include "detect/io/decoder_poison.hpp"
#define FUZZ_DECODER_POISON 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef FUZZ_IMAGE_EXTENSION
#error "FUZZ_IMAGE_EXTENSION names the decoder under test"
#endif

namespace {

using namespace kestrine;
using kestrine::fuzz::require;

// Watches the decoder's calls and passes them on to the builder.
class WatchedBuilder final : public RgbRowSink {
public:
    void begin(std::uint64_t width, std::uint64_t height) override {
        require(!begun_, "the size was announced twice");
        begun_ = true;
        width_ = width;
        height_ = height;
        builder_.begin(width, height);
    }

    void row(const std::uint8_t* rgb) override {
        require(begun_, "a row before the size");
        require(rows_ < height_, "more rows than the announced height");
        ++rows_;
        // Copy the whole row: the builder itself skips the columns after its
        // last whole block, where the sanitizer would not look.
        row_copy_.assign(rgb, rgb + 3 * width_);
        // FNV-1a, to compare decodes of one image row by row.
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (const std::uint8_t b : row_copy_) hash = (hash ^ b) * 0x100000001b3u;
        row_hashes_.push_back(hash);
        builder_.row(rgb);
    }

    const std::vector<std::uint64_t>& row_hashes() const { return row_hashes_; }

    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }

    void check_complete_raster() {
        require(begun_, "a decode succeeded without announcing a size");
        require(rows_ == height_, "a decode succeeded with rows missing: " + std::to_string(rows_) +
                                      " of " + std::to_string(height_));
        const LumaRaster raster = builder_.finish();
        const RasterGeometry g = working_raster_geometry(width_, height_);
        require(raster.width == g.width && raster.height == g.height &&
                    raster.samples.size() == g.width * g.height,
                "the raster does not have the geometry of the announced size");
        for (const double v : raster.samples) {
            require(v >= 0.0 && v <= 1.0, "a sample outside [0, 1]: " + std::to_string(v));
        }
    }

private:
    WorkingRasterBuilder builder_;
    bool begun_ = false;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::uint64_t rows_ = 0;
    std::vector<std::uint8_t> row_copy_;
    std::vector<std::uint64_t> row_hashes_;
};

struct JpegFrame {
    std::uint8_t marker = 0;
    std::size_t at = 0;  // the segment's length field
};

// The first frame header of a JPEG, walking the segments from the start of
// image; none when the walk fails before one.
std::optional<JpegFrame> jpeg_frame(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    for (;;) {
        while (i < size && data[i] != 0xFF) ++i;  // stray bytes, skipped as the library does
        while (i < size && data[i] == 0xFF) ++i;  // fill bytes
        if (i >= size) return std::nullopt;
        const std::uint8_t marker = data[i++];
        if (marker == 0x00) continue;  // a stuffed zero, skipped as the library does
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return JpegFrame{marker, i};
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (i + 2 > size) return std::nullopt;
        i += (std::size_t{data[i]} << 8) | data[i + 1];
    }
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The fewest bits that can encode a complete image of width x height in
// this format, or 0 where no useful bound is known (TIFF: fax codings need
// next to nothing for a blank page).
std::uint64_t fewest_bits(std::string_view extension, std::uint64_t width, std::uint64_t height,
                          const std::uint8_t* data, std::size_t size) {
    if (extension == "bmp") {
        // Plain rows are all stored, padded to four bytes, from the offset
        // the header names; run-length data takes two bytes for every run,
        // of at most 255 pixels, of every row.
        if (size < 34) return width * height;
        const auto le = [&](std::size_t at, int bytes) {
            std::uint64_t v = 0;
            for (int i = bytes; i-- > 0;) v = (v << 8) | data[at + i];
            return v;
        };
        if (le(14, 4) != 12 && (le(30, 4) == 1 || le(30, 4) == 2)) return 16 * ceil_div(width, 255) * height;
        const std::uint64_t bits = le(14, 4) == 12 ? le(24, 2) : le(28, 2);
        return 8 * (le(10, 4) + (width * bits + 31) / 32 * 4 * height);
    }
    if (extension == "png") {
        // Deflate expands at most 1032 times, and every pixel needs a bit.
        return ceil_div(width * height, 1032);
    }
    if (extension == "jpeg") {
        // With Huffman coding every block's first DC code takes a bit; a
        // component has a block per MCU at least, and an MCU spans at most
        // 32 x 32 pixels. Arithmetic coding (SOF9 and up) has no such floor.
        const std::optional<JpegFrame> frame = jpeg_frame(data, size);
        if (!frame || frame->marker >= 0xC8) return 0;
        return ceil_div(width, 32) * ceil_div(height, 32);
    }
    return 0;
}

// The image rows that a JPEG's last row of blocks (of 8 pixel rows times the
// largest vertical sampling factor) leaves above it, but for the row next to
// it, whose colour the upsampling blends with that of the row below; 0 when
// the frame header cannot be read.
std::uint64_t jpeg_rows_above_last_block_row(const std::uint8_t* data, std::size_t size,
                                             std::uint64_t height) {
    const std::optional<JpegFrame> frame = jpeg_frame(data, size);
    if (!frame || frame->at + 8 > size) return 0;
    const std::size_t components = data[frame->at + 7];
    if (frame->at + 8 + 3 * components > size) return 0;
    unsigned most = 1;
    for (std::size_t c = 0; c < components; ++c) {
        most = std::max(most, unsigned{data[frame->at + 8 + 3 * c + 1]} & 0x0F);
    }
    const std::uint64_t block_rows = 8 * std::uint64_t{most};
    const std::uint64_t above = (ceil_div(height, block_rows) - 1) * block_rows;
    return above > 0 ? above - 1 : 0;
}

// The input with `count` bytes that hold no marker put in before the last
// end marker after the last scan's start; none without one.
std::optional<std::string> jpeg_with_bytes_before_end(const std::uint8_t* data, std::size_t size,
                                                      int count) {
    std::size_t scan = 0;
    std::size_t end = 0;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != 0xFF) continue;
        if (data[i + 1] == 0xDA) scan = i;
        if (data[i + 1] == 0xD9) end = i;
    }
    if (scan == 0 || end < scan) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(data), end);
    std::uint32_t s = 1;
    for (int i = 0; i < count; ++i) {
        s = s * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(s >> 25));  // below 0x80: never 0xFF
    }
    bytes.append(reinterpret_cast<const char*>(data + end), size - end);
    return bytes;
}

// A TIFF's first directory, as libtiff finds it: the byte order, the
// classic or big layout, and every entry's tag, type, value count and the
// place of its value field (the value itself, or where it lies).
struct TiffDirectory {
    struct Entry {
        std::uint64_t tag = 0, type = 0, values = 0, field = 0;
    };

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool little = false;
    bool big = false;
    std::uint64_t at = 0;  // the directory's entry count
    std::uint64_t end = 0;  // past its entries and the next directory's offset
    std::vector<Entry> entries;

    unsigned inline_bytes() const { return big ? 8 : 4; }

    std::optional<std::uint64_t> number(std::uint64_t at, unsigned bytes) const {
        if (at > size || size - at < bytes) return std::nullopt;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t{data[at + (little ? i : bytes - 1 - i)]} << (8 * i);
        return v;
    }

    // The bytes one value of the entry's type takes; 0 for a type libtiff
    // does not know.
    static unsigned type_width(std::uint64_t type) {
        static const unsigned widths[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        return type < 19 ? widths[type] : 0;
    }

    // The value of an entry of one integer (libtiff takes every integer
    // type where it wants one); none for another type or count.
    std::optional<std::uint64_t> integer(const Entry& e) const {
        if (e.values != 1) return std::nullopt;
        switch (e.type) {
            case 1: case 3: case 4: case 6: case 8: case 9: case 13: case 16: case 17: case 18: break;
            default: return std::nullopt;
        }
        const unsigned width = type_width(e.type);
        if (width <= inline_bytes()) return number(e.field, width);
        const auto pointer = number(e.field, inline_bytes());
        if (!pointer) return std::nullopt;
        return number(*pointer, width);
    }
};

// None when the header or a directory entry cannot be read.
std::optional<TiffDirectory> tiff_first_directory(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return std::nullopt;
    TiffDirectory d;
    d.data = data;
    d.size = size;
    d.little = data[0] == 'I' && data[1] == 'I';
    if (!d.little && !(data[0] == 'M' && data[1] == 'M')) return std::nullopt;
    const std::uint64_t version = *d.number(2, 2);
    if (version != 42 && version != 43) return std::nullopt;
    d.big = version == 43;
    const unsigned count_bytes = d.big ? 8 : 2, entry_bytes = d.big ? 20 : 12;
    const std::optional<std::uint64_t> ifd = d.big ? d.number(8, 8) : d.number(4, 4);
    if (!ifd) return std::nullopt;
    const std::optional<std::uint64_t> entries = d.number(*ifd, count_bytes);
    if (!entries || *entries > size) return std::nullopt;
    d.at = *ifd;
    const std::uint64_t first = *ifd + count_bytes;
    d.end = first + *entries * entry_bytes + d.inline_bytes();
    for (std::uint64_t i = 0; i < *entries; ++i) {
        const std::uint64_t e = first + i * entry_bytes;
        const auto tag = d.number(e, 2), type = d.number(e + 2, 2), values = d.number(e + 4, d.big ? 8 : 4);
        if (!tag || !type || !values) return std::nullopt;
        d.entries.push_back({*tag, *type, *values, e + (d.big ? 12 : 8)});
    }
    return d;
}

// The byte ranges [begin, end) that a TIFF's first directory declares: the
// header, the directory itself, every value stored outside its entry, and
// each strip or tile up to its byte count. None when the directory cannot
// be walked, or for old-style JPEG, whose streams are found through offsets
// held inside values.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> tiff_declared_ranges(
    const std::uint8_t* data, std::size_t size) {
    const std::optional<TiffDirectory> dir = tiff_first_directory(data, size);
    if (!dir) return std::nullopt;
    const bool big = dir->big;
    const unsigned inline_bytes = dir->inline_bytes();
    const auto number = [&](std::uint64_t at, unsigned bytes) { return dir->number(at, bytes); };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{0, big ? 16u : 8u}};
    ranges.emplace_back(dir->at, dir->end);
    struct Array {
        std::uint64_t at = 0, count = 0;
        unsigned width = 0;
    };
    Array offsets, counts;
    bool seen[4] = {};
    for (const auto& [tag, type, values, field] : dir->entries) {
        const unsigned width = TiffDirectory::type_width(type);
        if (tag == 259 && values == 1 && number(field, type == 3 ? 2 : 4) == 6u) return std::nullopt;
        if (width == 0 || values > size) continue;
        const std::uint64_t bytes = values * width;
        std::uint64_t at = field;
        if (bytes > inline_bytes) {
            const auto pointer = number(at, inline_bytes);
            if (!pointer) return std::nullopt;
            if (*pointer >= size) continue;  // unreadable
            at = *pointer;
            ranges.emplace_back(at, at + bytes);
        }
        // As for libtiff: of a tag listed twice the first counts, and the
        // strip and tile forms of a list stand for one another, the later
        // counting.
        if ((tag == 273 || tag == 324) && !std::exchange(seen[tag == 324], true)) offsets = {at, values, width};
        if ((tag == 279 || tag == 325) && !std::exchange(seen[2 + (tag == 325)], true)) {
            counts = {at, values, width};
        }
    }
    for (std::uint64_t i = 0; i < std::min(offsets.count, counts.count); ++i) {
        const auto at = number(offsets.at + i * offsets.width, offsets.width);
        const auto bytes = number(counts.at + i * counts.width, counts.width);
        if (at && bytes && *at < size) ranges.emplace_back(*at, *at + std::min<std::uint64_t>(*bytes, size));
    }
    return ranges;
}

// The input with every byte outside the ranges changed; none when every
// byte lies in one.
std::optional<std::string> with_undeclared_bytes_changed(
    const std::uint8_t* data, std::size_t size, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::vector<bool> declared(size, false);
    for (const auto& [begin, end] : ranges) {
        for (std::uint64_t i = begin; i < std::min<std::uint64_t>(end, size); ++i) declared[i] = true;
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bool changed = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (declared[i]) continue;
        bytes[i] = static_cast<char>(~data[i]);
        changed = true;
    }
    if (!changed) return std::nullopt;
    return bytes;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// The decoders' time follows the pixels a header claims, and arithmetic-
// coded JPEG, deflated PNG and fax, ZSTD or LZMA TIFF data let an input of a
// few KiB claim up to the decoders' memory limit: a valid 1333-byte ZSTD
// TIFF of 6000 x 6000 takes 24 s here, a flat 125-byte arithmetic JPEG of
// 16384 x 16384 46 s. Such inputs are valid and the engine must take them,
// but a long run would stop on its first one instead of finding faults, so
// inputs that claim more than fuzzing needs are skipped before the decode
// (as libjpeg-turbo's own fuzzers skip large images). The budget is 2^18
// pixels (of at most four samples each, on average, for TIFF): at about
// 3 us a pixel here (sanitizers, every row hashed, each input decoded two
// or more times) that is under a second, far inside run.sh's 10 s timeout
// on a busy machine, while everything the decoders and the working raster
// do happens on far smaller images: blocks, MCUs, strips and tiles, rows
// of the widest JPEG (65500 x 4 fits), and the raster's shrinking, which a
// side over 1200 pixels reaches (1201 x 218 fits). Where the size cannot be
// read here the input is decoded: the decoder refuses it soon. A cost that
// does not follow the claimed size stays a finding.
constexpr std::uint64_t kPixelBudget = std::uint64_t{1} << 18;

bool claims_more_than_fuzzing_needs(std::string_view extension, const std::uint8_t* data, std::size_t size) {
    if (extension == "jpeg") {
        // The first frame header: its height, then its width.
        const std::optional<JpegFrame> frame = jpeg_frame(data, size);
        if (!frame || frame->at + 7 > size) return false;
        const std::uint64_t height = (std::uint64_t{data[frame->at + 3]} << 8) | data[frame->at + 4];
        const std::uint64_t width = (std::uint64_t{data[frame->at + 5]} << 8) | data[frame->at + 6];
        return width * height > kPixelBudget;
    }
    if (extension == "png") {
        // IHDR comes first: its width, then its height.
        if (size < 24 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) {
            return false;
        }
        const auto be32 = [&](std::size_t at) {
            return (std::uint64_t{data[at]} << 24) | (std::uint64_t{data[at + 1]} << 16) |
                   (std::uint64_t{data[at + 2]} << 8) | data[at + 3];
        };
        return saturating_product(be32(16), be32(20)) > kPixelBudget;
    }
    if (extension == "tiff") {
        // A tile is decoded whole, however little of it lies in the image:
        // a 16 x 16 image in one ZSTD tile of 8192 x 8192 takes 7 s here.
        const std::optional<TiffDirectory> dir = tiff_first_directory(data, size);
        if (!dir) return false;
        std::optional<std::uint64_t> width, length, tile_width, tile_length, samples;
        for (const TiffDirectory::Entry& e : dir->entries) {
            std::optional<std::uint64_t>* value = e.tag == 256   ? &width
                                                  : e.tag == 257 ? &length
                                                  : e.tag == 322 ? &tile_width
                                                  : e.tag == 323 ? &tile_length
                                                  : e.tag == 277 ? &samples
                                                                 : nullptr;
            if (value != nullptr && !*value) *value = dir->integer(e);  // of a tag listed twice the first counts
        }
        if (!width || !length) return false;
        std::uint64_t w = *width, h = *length;
        if (tile_width && tile_length && *tile_width != 0 && *tile_length != 0) {
            w = saturating_product(ceil_div(w, *tile_width), *tile_width);
            h = saturating_product(ceil_div(h, *tile_length), *tile_length);
        }
        const std::uint64_t pixels = saturating_product(w, h);
        return pixels > kPixelBudget || saturating_product(pixels, samples.value_or(1)) > 4 * kPixelBudget;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (claims_more_than_fuzzing_needs(FUZZ_IMAGE_EXTENSION, data, size)) return 0;
    static const std::string name = std::string("input.") + FUZZ_IMAGE_EXTENSION;
    const std::string path =
        kestrine::fuzz::write_scratch_file(name, {reinterpret_cast<const char*>(data), size});
#ifdef FUZZ_DECODER_POISON
    set_decoder_poison(0x00);
#endif
    WatchedBuilder sink;
    const Status decoded = decode_image(path, sink);
    if (decoded) {
        sink.check_complete_raster();
        const std::uint64_t needed =
            fewest_bits(FUZZ_IMAGE_EXTENSION, sink.width(), sink.height(), data, size);
        require(std::uint64_t{size} * 8 >= needed,
                "a " + std::to_string(sink.width()) + " x " + std::to_string(sink.height()) +
                    " image decoded from " + std::to_string(size) +
                    " bytes, which cannot hold its " + std::to_string(needed) +
                    " bits at least: rows were padded");
#ifdef FUZZ_DECODER_POISON
        set_decoder_poison(0xFF);
        WatchedBuilder again;
        const Status redecoded = decode_image(path, again);
        require(redecoded.ok() && again.row_hashes() == sink.row_hashes(),
                "the decode over buffers filled with 0xFF differs from the one over 0x00: "
                "bytes that no decoder wrote reached the image");
#endif
        // Bytes the decoder would read as data may make it give up (a code
        // that cannot be), and bytes it leaves unread fail the decode as
        // stray, so a few counts are tried until one decodes.
        for (const int count : {1, 16, 4096}) {
            if (std::string_view(FUZZ_IMAGE_EXTENSION) != "jpeg") break;
            const std::optional<JpegFrame> frame = jpeg_frame(data, size);
            if (!frame || frame->marker >= 0xC8) break;  // arithmetic coding
            const auto longer = jpeg_with_bytes_before_end(data, size, count);
            if (!longer) break;
            const std::string longer_path =
                kestrine::fuzz::write_scratch_file(std::string("longer.") + FUZZ_IMAGE_EXTENSION, *longer);
            WatchedBuilder longer_sink;
            if (!decode_image(longer_path, longer_sink) || longer_sink.height() != sink.height()) continue;
            const std::uint64_t above = jpeg_rows_above_last_block_row(data, size, sink.height());
            for (std::uint64_t y = 0; y < above; ++y) {
                require(longer_sink.row_hashes()[y] == sink.row_hashes()[y],
                        "row " + std::to_string(y) + " of " + std::to_string(sink.height()) +
                            " changes with bytes put in before the end marker: it was decoded "
                            "from past the end of the data");
            }
            break;
        }
        if (std::string_view(FUZZ_IMAGE_EXTENSION) == "tiff") {
            const auto ranges = tiff_declared_ranges(data, size);
            const auto changed = ranges ? with_undeclared_bytes_changed(data, size, *ranges) : std::nullopt;
            if (changed) {
                const std::string changed_path =
                    kestrine::fuzz::write_scratch_file(std::string("undeclared.") + FUZZ_IMAGE_EXTENSION, *changed);
                WatchedBuilder changed_sink;
                const Status again = decode_image(changed_path, changed_sink);
                require(again.ok() && changed_sink.row_hashes() == sink.row_hashes(),
                        "the decode changes with bytes the directory does not declare: samples were read "
                        "from outside the strips and tiles the file declares");
            }
        }
    } else {
        require(decoded.error().message == "failed to decode image: " + path,
                "an unexpected error: " + decoded.error().joined());
    }
    return 0;
}
