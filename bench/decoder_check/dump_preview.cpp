// Decodes one preview through the engine's own decode_image and writes what
// the engine would see as a binary PPM (P6, maxval 255) on standard output.
// A refused file prints "failed: <message>: <cause>..." on standard output
// instead and exits 1, so a caller tells the two apart by the status alone
// and still gets the engine's full message chain.
//
// Built by run.sh against a build's libkestrine.a; not part of the product.
#include "detect/io/image_decode.hpp"
#include "error.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class PpmRows final : public kestrine::RgbRowSink {
public:
    void begin(std::uint64_t width, std::uint64_t height) override {
        width_ = width;
        height_ = height;
        pixels_.reserve(width * height * 3);
    }
    void row(const std::uint8_t* rgb) override {
        pixels_.insert(pixels_.end(), rgb, rgb + width_ * 3);
        ++rows_;
    }

    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::uint64_t rows_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PREVIEW > out.ppm\n", argv[0]);
        return 2;
    }
    PpmRows rows;
    const kestrine::Status status = kestrine::decode_image(argv[1], rows);
    if (!status.ok()) {
        std::printf("failed: %s\n", status.error().joined().c_str());
        return 1;
    }
    // The sink's contract: exactly one row call per image row. A decoder that
    // breaks it is reported rather than padded into a plausible picture.
    if (rows.rows_ != rows.height_) {
        std::printf("failed: dump: %llu rows delivered for a height of %llu\n",
                    static_cast<unsigned long long>(rows.rows_),
                    static_cast<unsigned long long>(rows.height_));
        return 1;
    }
    std::printf("P6\n%llu %llu\n255\n", static_cast<unsigned long long>(rows.width_),
                static_cast<unsigned long long>(rows.height_));
    std::fwrite(rows.pixels_.data(), 1, rows.pixels_.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 3;
}
