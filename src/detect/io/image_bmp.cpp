// BMP, decoded here whole: the header, the palette, plain rows at 1, 4, 8,
// 16, 24 and 32 bits (any contiguous colour masks at 16 and 32 bits) and
// run-length data at 4 and 8 bits. One decoder for every layout keeps one
// set of rules for where the palette and the pixels lie; a general loader
// would need its header rewritten around it and has no run-length decoding.
//
// Plain rows stream: they are read from where the header puts them, 64 KiB
// at a time, the file's last rows first when it stores the image bottom up,
// and each goes to the sink once converted. Nothing of the image is held but
// a row. Run-length data is read to its end-of-bitmap code into palette
// indices first (one byte a pixel, in blocks of 64 KiB allocated only as the
// stream reaches them, however wide a row is), since it is stored bottom up;
// its rows go to the sink once the whole stream is known to be sound.
//
// Of a file, only the header, the palette and the pixel data are read, never
// the bytes after the last row or the end-of-bitmap code.
#include "detect/io/image_bmp.hpp"

#include "detect/io/bmp_rle.hpp"
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"
#include "error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Every read of the file goes through here.
class FileReader {
public:
    FileReader(int fd, const BmpReadSeam& seam) : fd_(fd), seam_(seam) {}

    // Up to `size` bytes at `offset`; fewer only at the end of the file,
    // nothing on a read error (kept in error()).
    std::optional<std::size_t> read(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return std::nullopt;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (seam_.on_read) seam_.on_read(offset, got);
        return got;
    }
    int error() const { return error_; }

private:
    int fd_;
    const BmpReadSeam& seam_;
    int error_ = 0;
};

enum class Coding { Plain, Masks, Rle8, Rle4 };

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kMostPaletteEntries = 256;
// The file header, the longest image header and the longest palette: every
// byte the decoder needs before the pixel data.
constexpr std::size_t kLongestHead = kFileHeader + 124 + kMostPaletteEntries * 4;

// One colour of a pixel given by a mask: its bits, spread over 0-255 by
// repeating them (5 bits abcde give abcdeabc), or the top 8 of more.
struct MaskChannel {
    std::uint32_t mask = 0;
    unsigned low = 0;
    unsigned count = 0;

    std::uint8_t operator()(std::uint32_t v) const {
        const std::uint32_t u = (v & mask) >> low;
        if (count >= 8) return static_cast<std::uint8_t>(u >> (count - 8));
        const std::uint32_t top = u << (8 - count);
        std::uint32_t out = top;
        for (unsigned k = count; k < 8; k += count) out |= top >> k;
        return static_cast<std::uint8_t>(out);
    }
};

struct BmpLayout {
    std::uint32_t header_size = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool top_down = false;
    unsigned bits = 0;
    Coding coding = Coding::Plain;
    std::uint64_t data_offset = 0;
    std::uint64_t header_end = 0;  // the colour masks stored after a 40-byte header included
    std::uint32_t palette_entries = 0;  // palette images only
    std::uint32_t entry_bytes = 4;      // of a palette entry: 3 after the OS/2 1.x header
    std::array<MaskChannel, 3> channels{};

    bool run_length() const { return coding == Coding::Rle8 || coding == Coding::Rle4; }
    std::uint64_t row_bytes() const { return (width * bits + 31) / 32 * 4; }
    std::uint64_t palette_end() const { return header_end + std::uint64_t{palette_entries} * entry_bytes; }
};

// A refusal from the header: damage, or a layout the decoder does not read.
struct Refusal {
    std::string text;
    bool unsupported = false;

    std::string message() const { return unsupported ? text : "invalid BMP data: " + text; }
};

std::optional<Refusal> masks_from(const std::uint8_t* at, unsigned bits, BmpLayout& out) {
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t mask = le32(at + 4 * c);
        const std::uint32_t within = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        if (mask == 0 || (mask & ~within) != 0) return Refusal{"unsupported BMP colour masks", true};
        MaskChannel& ch = out.channels[c];
        ch.mask = mask;
        ch.low = static_cast<unsigned>(__builtin_ctz(mask));
        const std::uint32_t run = mask >> ch.low;
        if ((run & (run + 1)) != 0) return Refusal{"unsupported BMP colour masks", true};
        ch.count = static_cast<unsigned>(__builtin_popcount(run));
    }
    return std::nullopt;
}

std::optional<Refusal> parse_bmp_header(const std::uint8_t* h, std::size_t n, BmpLayout& out) {
    const auto invalid = [](std::string text) { return Refusal{std::move(text), false}; };
    const auto unsupported = [](std::string text) { return Refusal{std::move(text), true}; };
    if (n < 18 || h[0] != 'B' || h[1] != 'M') return invalid("not a BMP file");
    out.data_offset = le32(h + 10);
    const std::uint32_t header_size = le32(h + 14);
    // 12: OS/2 1.x; 64: OS/2 2.x, whose first 40 bytes are the Windows ones.
    if (header_size != 12 && header_size != 40 && header_size != 52 && header_size != 56 &&
        header_size != 64 && header_size != 108 && header_size != 124) {
        return unsupported("unsupported BMP header of " + std::to_string(header_size) + " bytes");
    }
    out.header_size = header_size;
    if (n < kFileHeader + header_size) return invalid("the file ends inside the header");
    out.header_end = kFileHeader + header_size;
    std::uint32_t planes = 1;
    std::uint32_t colours_used = 0;
    std::uint32_t compression = 0;
    if (header_size == 12) {
        out.width = le16(h + 18);
        out.height = le16(h + 20);
        planes = le16(h + 22);
        out.bits = le16(h + 24);
        out.entry_bytes = 3;
    } else {
        const auto width = static_cast<std::int32_t>(le32(h + 18));
        const auto height = static_cast<std::int32_t>(le32(h + 22));
        if (width < 0) return invalid("negative BMP width");
        out.width = static_cast<std::uint64_t>(width);
        // A negative height marks rows stored top to bottom.
        out.top_down = height < 0;
        out.height = out.top_down ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
        planes = le16(h + 26);
        out.bits = le16(h + 28);
        compression = le32(h + 30);
        colours_used = le32(h + 46);
    }
    if (planes != 1) return invalid("the plane count is " + std::to_string(planes) + ", not 1");

    const std::string depth = "unsupported BMP bit depth " + std::to_string(out.bits);
    const std::string coding = "unsupported BMP compression " + std::to_string(compression);
    const bool os2 = header_size == 12 || header_size == 64;
    switch (compression) {
        case 0: out.coding = Coding::Plain; break;
        case 1: out.coding = Coding::Rle8; break;
        case 2: out.coding = Coding::Rle4; break;
        case 3:
            if (os2) return unsupported(coding + " (OS/2 Huffman 1D)");
            out.coding = Coding::Masks;
            break;
        case 4: return unsupported(coding + (os2 ? " (OS/2 RLE24)" : " (embedded JPEG)"));
        case 5: return unsupported(coding + " (embedded PNG)");
        default: return unsupported(coding);
    }
    switch (out.coding) {
        case Coding::Plain: {
            const bool known = out.bits == 1 || out.bits == 4 || out.bits == 8 || out.bits == 24 ||
                               (!os2 && (out.bits == 16 || out.bits == 32));
            if (!known) return unsupported(depth);
            break;
        }
        case Coding::Masks:
            if (out.bits != 16 && out.bits != 32) return unsupported(depth + " with colour masks");
            break;
        case Coding::Rle8:
        case Coding::Rle4: {
            const unsigned needs = out.coding == Coding::Rle8 ? 8 : 4;
            if (out.bits != needs) {
                return invalid("run-length compression " + std::to_string(compression) + " at " +
                               std::to_string(out.bits) + " bits");
            }
            // Windows itself refuses compressed rows stored top down.
            if (out.top_down) return invalid("run-length data stored top down");
            break;
        }
    }

    if (out.bits == 16 || out.bits == 32) {
        if (out.coding == Coding::Masks) {
            // After a 40-byte header the masks follow it; the longer
            // headers hold them in the same place, as their fields.
            if (header_size == 40) {
                out.header_end += 12;
                if (n < out.header_end) return invalid("the file ends inside the header");
            }
            if (auto refusal = masks_from(h + kFileHeader + 40, out.bits, out)) return refusal;
        } else {
            static const std::uint8_t k555[12] = {0x00, 0x7C, 0, 0, 0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0};
            static const std::uint8_t k888[12] = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
            masks_from(out.bits == 16 ? k555 : k888, out.bits, out);
        }
    }
    if (out.data_offset < out.header_end) return invalid("the pixel data starts inside the header");
    if (out.bits <= 8) {
        // The header's colour count, or the full palette of the depth when
        // it gives none; fewer when the pixel data starts before their end.
        const std::uint32_t full = 1u << out.bits;
        const std::uint64_t room = (out.data_offset - out.header_end) / out.entry_bytes;
        const std::uint32_t declared = colours_used == 0 ? full : std::min(colours_used, full);
        out.palette_entries = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, room));
        if (out.palette_entries < 1) return invalid("invalid BMP palette");
    }
    return std::nullopt;
}

using Palette = std::array<std::array<std::uint8_t, 3>, kMostPaletteEntries>;

Palette palette_of(const std::uint8_t* file, const BmpLayout& l) {
    Palette p{};
    const std::uint8_t* entry = file + l.header_end;
    for (std::uint32_t i = 0; i < l.palette_entries; ++i, entry += l.entry_bytes) {
        p[i] = {entry[2], entry[1], entry[0]};
    }
    return p;
}

const char* const kCut = "invalid BMP data: the file ends inside the pixel data";
const char* const kStray = "invalid BMP data: a pixel refers to a colour missing from the palette";

// One stored row as RGB; false at a palette index beyond the palette.
bool convert_row(const BmpLayout& l, const Palette& palette, const std::uint8_t* in, std::uint8_t* out) {
    const std::uint64_t w = l.width;
    switch (l.bits) {
        case 1:
        case 4:
        case 8:
            for (std::uint64_t x = 0; x < w; ++x) {
                unsigned index = 0;
                if (l.bits == 8) index = in[x];
                else if (l.bits == 4) index = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else index = (in[x >> 3] >> (7 - (x & 7))) & 1;
                if (index >= l.palette_entries) return false;
                std::memcpy(out + 3 * x, palette[index].data(), 3);
            }
            return true;
        case 24:
            for (std::uint64_t x = 0; x < w; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
            return true;
        default: break;
    }
    const auto& ch = l.channels;
    if (l.bits == 32 && ch[0].mask == 0xFF0000u && ch[1].mask == 0xFF00u && ch[2].mask == 0xFFu) {
        for (std::uint64_t x = 0; x < w; ++x) {
            out[3 * x] = in[4 * x + 2];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x];
        }
        return true;
    }
    for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint32_t v = l.bits == 16 ? le16(in + 2 * x) : le32(in + 4 * x);
        out[3 * x] = ch[0](v);
        out[3 * x + 1] = ch[1](v);
        out[3 * x + 2] = ch[2](v);
    }
    return true;
}

Status decode_plain_rows(FileReader& file, const BmpLayout& l, const Palette& palette, RgbRowSink& sink) {
    constexpr std::uint64_t kReadBytes = 64 * 1024;
    const std::uint64_t row_bytes = l.row_bytes();
    const std::uint64_t rows_per_read = std::clamp<std::uint64_t>(kReadBytes / row_bytes, 1, l.height);
    const auto buffer_bytes = static_cast<std::size_t>(rows_per_read * row_bytes);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[buffer_bytes]);
    std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[l.width * 3]);
    poison_decoder_buffer(buffer.get(), buffer_bytes);
    poison_decoder_buffer(rgb.get(), l.width * 3);
    bool begun = false;
    for (std::uint64_t y = 0; y < l.height; y += rows_per_read) {
        const std::uint64_t rows = std::min(rows_per_read, l.height - y);
        // Image rows y to y + rows - 1, stored in the file's order.
        const std::uint64_t first_stored = l.top_down ? y : l.height - y - rows;
        const auto size = static_cast<std::size_t>(rows * row_bytes);
        const std::optional<std::size_t> got =
            file.read(l.data_offset + first_stored * row_bytes, buffer.get(), size);
        if (!got) return Error::make(os_error_text(file.error()));
        // The file may have shrunk since its size was taken.
        if (*got < size) return Error::make(kCut);
        for (std::uint64_t r = 0; r < rows; ++r) {
            const std::uint64_t stored = l.top_down ? r : rows - 1 - r;
            if (!convert_row(l, palette, buffer.get() + stored * row_bytes, rgb.get())) return Error::make(kStray);
            if (!begun) {
                sink.begin(l.width, l.height);
                begun = true;
            }
            sink.row(rgb.get());
        }
    }
    return ok_status();
}

Status decode_run_lengths(FileReader& file, std::uint64_t file_size, const BmpLayout& l, const Palette& palette,
                          RgbRowSink& sink) {
    ForwardBytes in([&](std::uint64_t offset, std::uint8_t* out, std::size_t size) { return file.read(offset, out, size); },
                    l.data_offset, file_size);
    IndexRows indices(l.width, l.height);
    const std::optional<std::string> problem = read_bmp_run_lengths(
        in, l.bits, l.width, l.height, l.palette_entries, indices);
    if (in.read_failed()) return Error::make(os_error_text(file.error()));
    if (problem) return Error::make("invalid BMP data: " + *problem);
    std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[l.width * 3]);
    poison_decoder_buffer(rgb.get(), l.width * 3);
    sink.begin(l.width, l.height);
    for (std::uint64_t y = 0; y < l.height; ++y) {
        // The row, block by block.
        for (std::uint64_t x = 0; x < l.width;) {
            std::uint64_t count = 0;
            const std::uint8_t* in = indices.span(l.height - 1 - y, x, count);
            std::uint8_t* out = rgb.get() + 3 * x;
            for (std::uint64_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, palette[in[i]].data(), 3);
            x += count;
        }
        sink.row(rgb.get());
    }
    return ok_status();
}

Status decode(int fd, RgbRowSink& sink, const BmpReadSeam& seam) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::make(os_error_text(errno));
    if (seam.before_reading) seam.before_reading();
    FileReader file(fd, seam);

    std::uint8_t head[kLongestHead];
    const std::optional<std::size_t> got = file.read(0, head, sizeof head);
    if (!got) return Error::make(os_error_text(file.error()));
    BmpLayout layout;
    if (auto refusal = parse_bmp_header(head, *got, layout)) return Error::make(refusal->message());
    // What is held at once: the RGB image the engine builds and, for
    // run-length data, the palette indices besides; a stored 32-bit pixel
    // counts its four bytes.
    const std::uint64_t bytes_per_pixel = layout.run_length() || layout.bits == 32 ? 4 : 3;
    if (auto problem = decoded_size_problem(layout.width, layout.height, bytes_per_pixel)) {
        return Error::make(*problem);
    }
    const std::uint64_t file_size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (*got < layout.palette_end()) return Error::make(kCut);
    const Palette palette = palette_of(head, layout);
    if (layout.run_length()) {
        if (file_size <= layout.data_offset) {
            return Error::make("invalid BMP data: the run-length data ends before its end-of-bitmap code");
        }
        return decode_run_lengths(file, file_size, layout, palette, sink);
    }
    if (file_size < layout.data_offset || file_size - layout.data_offset < layout.row_bytes() * layout.height) {
        return Error::make(kCut);
    }
    return decode_plain_rows(file, layout, palette, sink);
}

}  // namespace

Status decode_bmp_with(int fd, RgbRowSink& sink, const BmpReadSeam& seam) {
    FdCloser closer{fd};
    try {
        return decode(fd, sink, seam);
    } catch (const std::bad_alloc&) {
        return Error::make(kOutOfMemoryMessage);
    }
}

Status decode_bmp(int fd, RgbRowSink& sink) { return decode_bmp_with(fd, sink, {}); }

}  // namespace kestrine
