// What libjpeg holds and walks for the scans of one JPEG frame, counted in
// blocks of 8 x 8 coefficients: the same count for a plain JPEG file, read
// as libjpeg starts each scan, and for the JPEG stream of a TIFF strip or
// tile, read from its markers before libtiff hands it to libjpeg.
//
// Every scan walks every block of the components it covers however little
// data it carries, so a few bytes of empty scans can cost minutes. libjpeg's
// own progression passes over each component's blocks about 6 times (10
// scans in colour, 6 in grey). The scans of a frame together may walk 16
// times the blocks it holds (jpeg_held_blocks: so that no scan counts for
// more than one pass, whatever its components' sampling).
#pragma once

#include <cstdint>
#include <span>

namespace kestrine {

// One component of a frame, sized as libjpeg sizes it.
struct JpegComponentBlocks {
    std::uint64_t width_in_blocks = 0;
    std::uint64_t height_in_blocks = 0;
    unsigned h_samp = 1;  // sampling factors, 1 to 4
    unsigned v_samp = 1;
};

// The component of sampling factors h x v in a frame of width x height
// pixels whose largest factors are max_h x max_v (all at least 1).
JpegComponentBlocks jpeg_component_blocks(std::uint64_t width, std::uint64_t height, unsigned h, unsigned v,
                                          unsigned max_h, unsigned max_v);

// The blocks libjpeg keeps the coefficients of when it reads a frame of
// several scans whole before the first row comes out: each component's,
// rounded up to whole units of its sampling factors. An interleaved scan
// walks exactly these of its components.
std::uint64_t jpeg_held_blocks(std::span<const JpegComponentBlocks> components);

// The bytes of those coefficients: 64 of 2 bytes a block.
std::uint64_t jpeg_coefficient_bytes(std::span<const JpegComponentBlocks> components);

// The blocks one scan walks: a component's own blocks when it is alone in
// the scan, whole units of each component's sampling factors when several
// are interleaved.
std::uint64_t jpeg_scan_blocks(std::span<const JpegComponentBlocks> in_scan);

// The cause of a frame refused for its scans' work, in the words of a
// decoder's "invalid ... data: " message.
inline constexpr const char* kJpegScanWorkCause = "more scan passes over the image than any encoder writes";

// The blocks the scans of one frame have walked so far, against what they
// may walk in all.
class JpegScanWork {
public:
    JpegScanWork() = default;
    explicit JpegScanWork(std::uint64_t held_blocks);

    // Counts a scan as it starts, before any of its data is read; false
    // once the scans so far walk more than the frame allows.
    bool admit(std::uint64_t scan_blocks);

private:
    std::uint64_t allowed_ = 0;
    std::uint64_t walked_ = 0;
};

}  // namespace kestrine
