/*
 * Turns a frame's pixel size and sampling factors into block counts and charges scans against a
 * budget. The sizes from jpeg_component_blocks feed both jpeg_held_blocks, whose sum sets the
 * budget of a JpegScanWork, and jpeg_scan_blocks, whose result is the charge passed to admit. The
 * running total lives in that object, so each frame needs its own.
 */
#include "detect/io/jpeg_scan_work.hpp"

namespace kestrine {

namespace {

// The passes over a frame's blocks its scans may make together.
constexpr std::uint64_t kMostScanPasses = 16;

// The division drops the remainder: 5 in units of 2 gives 6 / 2 * 2 = 6. A unit of 0 would divide
// by zero.
std::uint64_t round_up(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

std::uint64_t held_blocks(const JpegComponentBlocks& c) {
    return round_up(c.width_in_blocks, c.h_samp) * round_up(c.height_in_blocks, c.v_samp);
}

}  // namespace

JpegComponentBlocks jpeg_component_blocks(std::uint64_t width, std::uint64_t height, unsigned h, unsigned v,
                                          unsigned max_h, unsigned max_v) {
    // As libjpeg sizes it: the component's samples rounded up, then its blocks.
    const auto blocks = [](std::uint64_t pixels, unsigned factor, unsigned max) {
        // One ceiling division does both roundings: 17 pixels at factor 1 of 2 give (17 + 15) / 16
        // = 2 blocks, as do 9 samples.
        return (pixels * factor + std::uint64_t{max} * 8 - 1) / (std::uint64_t{max} * 8);
    };
    return {blocks(width, h, max_h), blocks(height, v, max_v), h, v};
}

std::uint64_t jpeg_held_blocks(std::span<const JpegComponentBlocks> components) {
    std::uint64_t blocks = 0;
    for (const JpegComponentBlocks& c : components) blocks += held_blocks(c);
    return blocks;
}

std::uint64_t jpeg_coefficient_bytes(std::span<const JpegComponentBlocks> components) {
    return jpeg_held_blocks(components) * 64 * 2;
}

std::uint64_t jpeg_scan_blocks(std::span<const JpegComponentBlocks> in_scan) {
    // Unrounded: 5 x 3 blocks at 2 x 2 sampling count 15 here, but 6 x 4 = 24 when interleaved.
    if (in_scan.size() == 1) return in_scan[0].width_in_blocks * in_scan[0].height_in_blocks;
    return jpeg_held_blocks(in_scan);
}

JpegScanWork::JpegScanWork(std::uint64_t held_blocks) : allowed_(kMostScanPasses * held_blocks) {}

bool JpegScanWork::admit(std::uint64_t scan_blocks) {
    // A refused scan stays counted, and a total equal to the allowance still passes.
    walked_ += scan_blocks;
    return walked_ <= allowed_;
}

}  // namespace kestrine
