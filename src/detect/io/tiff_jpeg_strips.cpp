#include "detect/io/tiff_jpeg_strips.hpp"

#include "detect/io/jpeg_scan_work.hpp"
#include "detect/io/tiff_segments.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace kestrine {

namespace {

// The bytes of one stream, read through the descriptor a chunk at a time.
class StreamBytes {
public:
    StreamBytes(int fd, std::vector<std::uint8_t>& buffer) : fd_(fd), buffer_(buffer) {}

    void start(std::uint64_t offset, std::uint64_t bytes) {
        next_read_ = offset;
        left_ = bytes;
        at_ = filled_ = 0;
    }

    // The next byte, or -1 where the stream ends (or cannot be read).
    int next() {
        if (at_ == filled_ && !refill()) return -1;
        return buffer_[at_++];
    }

    // Passes over n bytes, reading none that are not buffered already.
    bool skip(std::uint64_t n) {
        const std::uint64_t buffered = filled_ - at_;
        if (n <= buffered) {
            at_ += n;
            return true;
        }
        at_ = filled_;
        n -= buffered;
        if (n > left_) {
            left_ = 0;
            return false;
        }
        next_read_ += n;
        left_ -= n;
        return true;
    }

    // The code of the next marker as libjpeg finds it, or -1 at the end:
    // bytes before a 0xFF are skipped (entropy-coded data, or garbage that
    // libjpeg skips with a warning), and so are 0xFF 0x00 (a data byte),
    // restart markers, which carry nothing a scan's count needs, and the
    // reserved TEM, which libjpeg passes over.
    int next_marker() {
        for (;;) {
            if (at_ == filled_ && !refill()) return -1;
            const void* ff = std::memchr(buffer_.data() + at_, 0xFF, filled_ - at_);
            if (ff == nullptr) {
                at_ = filled_;
                continue;
            }
            at_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - buffer_.data()) + 1;
            int code = next();
            while (code == 0xFF) code = next();  // fill bytes
            if (code < 0) return -1;
            if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
            return code;
        }
    }

    // A marker segment's length field, or -1.
    int length() {
        const int high = next();
        const int low = next();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }

private:
    bool refill() {
        if (left_ == 0) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
        ssize_t got;
        do {
            got = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(next_read_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            left_ = 0;
            return false;
        }
        const auto n = static_cast<std::size_t>(got);
        next_read_ += n;
        left_ -= n;
        at_ = 0;
        filled_ = n;
        return true;
    }

    int fd_;
    std::vector<std::uint8_t>& buffer_;
    std::uint64_t next_read_ = 0;
    std::uint64_t left_ = 0;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
};

// What the walk of one stream found.
struct StreamFacts {
    std::uint32_t width = 0;  // of its frame; 0 when it has none libjpeg reads
    std::uint32_t height = 0;
    std::uint64_t coefficient_bytes = 0;
    bool too_much_work = false;
};

struct Frame {
    bool progressive = false;
    int count = 0;
    std::array<int, MAX_COMPONENTS> ids{};
    std::array<JpegComponentBlocks, MAX_COMPONENTS> blocks{};
};

// Reads the frame header (after its marker) as libjpeg does; false when
// libjpeg would refuse it, or a frame header came before.
bool read_frame(StreamBytes& in, int code, Frame& frame, StreamFacts& facts) {
    // Baseline, extended and progressive, Huffman or arithmetic coded;
    // libjpeg refuses the others before any scan.
    const bool read = code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC9 || code == 0xCA;
    if (!read || facts.width != 0) return false;
    const int length = in.length();
    const int precision = in.next();
    const int height = in.length();
    const int width = in.length();
    const int count = in.next();
    if (precision < 0 || height <= 0 || width <= 0 || count <= 0 || count > MAX_COMPONENTS ||
        length != 8 + 3 * count || height > JPEG_MAX_DIMENSION || width > JPEG_MAX_DIMENSION) {
        return false;
    }
    std::array<int, MAX_COMPONENTS> h{};
    std::array<int, MAX_COMPONENTS> v{};
    for (int c = 0; c < count; ++c) {
        frame.ids[c] = in.next();
        const int factors = in.next();
        if (frame.ids[c] < 0 || factors < 0 || in.next() < 0) return false;
        h[c] = factors >> 4;
        v[c] = factors & 15;
        if (h[c] < 1 || h[c] > 4 || v[c] < 1 || v[c] > 4) return false;
    }
    const int max_h = *std::max_element(h.begin(), h.begin() + count);
    const int max_v = *std::max_element(v.begin(), v.begin() + count);
    for (int c = 0; c < count; ++c) {
        frame.blocks[c] = jpeg_component_blocks(width, height, h[c], v[c], max_h, max_v);
    }
    frame.count = count;
    frame.progressive = code == 0xC2 || code == 0xCA;
    facts.width = static_cast<std::uint32_t>(width);
    facts.height = static_cast<std::uint32_t>(height);
    return true;
}

struct Scan {
    int components = 0;
    std::uint64_t blocks = 0;  // that it walks
};

// Reads a scan header (after its marker) as libjpeg does; nothing when
// libjpeg would refuse it.
std::optional<Scan> read_scan(StreamBytes& in, const Frame& frame) {
    const int length = in.length();
    const int count = in.next();
    if (count < 0 || count > MAX_COMPS_IN_SCAN || length != 6 + 2 * count ||
        (count == 0 && !frame.progressive)) {
        return std::nullopt;
    }
    std::array<bool, MAX_COMPONENTS> taken{};
    std::array<JpegComponentBlocks, MAX_COMPS_IN_SCAN> in_scan{};
    for (int i = 0; i < count; ++i) {
        const int id = in.next();
        if (id < 0 || in.next() < 0) return std::nullopt;
        int c = 0;
        while (c < frame.count && (frame.ids[c] != id || taken[c])) ++c;
        if (c == frame.count) return std::nullopt;
        taken[c] = true;
        in_scan[i] = frame.blocks[c];
    }
    if (!in.skip(3)) return std::nullopt;  // spectral selection and approximation
    return Scan{count, jpeg_scan_blocks(std::span(in_scan.data(), static_cast<std::size_t>(count)))};
}

// Walks the stream's markers up to its end marker, the end of its bytes,
// or what libjpeg would stop at. `frame_fits` is asked once the frame
// header is read; the walk ends there when it does not.
template <class FrameFits>
StreamFacts walk_jpeg_stream(StreamBytes& in, FrameFits frame_fits) {
    StreamFacts facts;
    if (in.next() != 0xFF || in.next() != 0xD8) return facts;
    Frame frame;
    JpegScanWork work;
    bool first_scan = true;
    for (;;) {
        const int code = in.next_marker();
        if (code < 0 || code == 0xD8 || code == 0xD9) return facts;
        const bool frame_header = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame_header) {
            if (!read_frame(in, code, frame, facts)) return facts;
            if (!frame_fits(facts.width, facts.height)) return facts;
            continue;
        }
        if (code == 0xDA) {
            if (facts.width == 0) return facts;
            const std::optional<Scan> scan = read_scan(in, frame);
            if (!scan) return facts;
            if (first_scan) {
                first_scan = false;
                // A sequential frame whose first scan holds every component
                // is decoded a few rows at a time as that one scan is read.
                if (!frame.progressive && scan->components == frame.count) return facts;
                const std::span<const JpegComponentBlocks> all(frame.blocks.data(),
                                                               static_cast<std::size_t>(frame.count));
                facts.coefficient_bytes = jpeg_coefficient_bytes(all);
                work = JpegScanWork(jpeg_held_blocks(all));
            }
            if (!work.admit(scan->blocks)) {
                facts.too_much_work = true;
                return facts;
            }
            continue;
        }
        // Tables, restart interval, application data and comments; libjpeg
        // refuses any other marker.
        const bool segment = code == 0xC4 || code == 0xCC || code == 0xDB || code == 0xDC || code == 0xDD ||
                             (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
        const int length = segment ? in.length() : -1;
        if (length < 2 || !in.skip(static_cast<std::uint64_t>(length - 2))) return facts;
    }
}

}  // namespace

TiffJpegStrips check_tiff_jpeg_strips(TIFF* tif, const TiffSource& source, std::uint64_t image_height) {
    TiffJpegStrips result;
    // The tallest strip a last frame of RowsPerStrip rows may stand for.
    const std::uint64_t padded_rows_allowed = (image_height + 15) / 16 * 16;
    std::vector<std::uint8_t> buffer(16u << 10);
    StreamBytes in(source.fd, buffer);
    for_each_tiff_segment(tif, image_height, [&](const TiffSegment& s) {
        const auto fits = [&](std::uint32_t width, std::uint32_t height) {
            if (width <= s.width && height <= s.rows) return true;
            return s.ends_image && s.full_rows <= padded_rows_allowed && width == s.width && height == s.full_rows;
        };
        in.start(s.offset, s.bytes);
        const StreamFacts facts = walk_jpeg_stream(in, fits);
        if (facts.width != 0 && !fits(facts.width, facts.height)) {
            result.problem = s.name + " holds a JPEG image of " + std::to_string(facts.width) + " x " +
                             std::to_string(facts.height) + " pixels, larger than the " + s.kind + "'s " +
                             std::to_string(s.width) + " x " + std::to_string(s.rows);
            return false;
        }
        if (facts.too_much_work) {
            result.problem = s.name + " holds JPEG data of " + kJpegScanWorkCause;
            return false;
        }
        result.codec_bytes = std::max(result.codec_bytes, facts.coefficient_bytes);
        return true;
    });
    return result;
}

}  // namespace kestrine
