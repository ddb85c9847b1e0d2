// PNG and JPEG files written with the image libraries, sample by sample as
// stored, for the sample roll and for tests that need real files. Each
// writer returns false when the file cannot be written.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kestrine::sample_roll {

struct PngFixture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int color_type = PNG_COLOR_TYPE_GRAY;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::uint8_t> rows;       // packed rows as stored (16-bit big-endian)
    std::vector<png_color> palette;
    std::vector<png_byte> transparency;   // tRNS alphas of the palette entries
    int compression_level = 6;
};

inline PngFixture png_layout(std::uint32_t width, std::uint32_t height, int color_type,
                             int bit_depth, bool interlaced = false) {
    PngFixture f;
    f.width = width;
    f.height = height;
    f.color_type = color_type;
    f.bit_depth = bit_depth;
    f.interlaced = interlaced;
    return f;
}

namespace detail {

// Kept apart from write_png so that the jump back from a libpng error skips
// no object with a destructor.
inline bool write_png_guarded(png_structp png, png_infop info, std::FILE* file, const PngFixture& f,
                              png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_compression_level(png, f.compression_level);
    png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.color_type,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty()) {
        png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
    }
    if (!f.transparency.empty()) {
        png_set_tRNS(png, info, f.transparency.data(), static_cast<int>(f.transparency.size()),
                     nullptr);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

}  // namespace detail

inline bool write_png(const std::string& path, const PngFixture& f) {
    if (f.height == 0) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const std::size_t stride = f.rows.size() / f.height;
    std::vector<png_bytep> rows(f.height);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        rows[y] = const_cast<png_bytep>(f.rows.data() + y * stride);
    }
    const bool ok = info != nullptr && detail::write_png_guarded(png, info, file, f, rows.data());
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return std::fclose(file) == 0 && ok;
}

// A JPEG of 1 (grey), 3 (RGB) or 4 (CMYK, with the Adobe marker) components.
inline bool write_jpeg(const std::string& path, std::uint32_t width, std::uint32_t height,
                       int components, const std::vector<std::uint8_t>& pixels, int quality = 100) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() +
                                            std::size_t(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

}  // namespace kestrine::sample_roll
