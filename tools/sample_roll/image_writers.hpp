// PNG, JPEG and TIFF files written with the image libraries, and BMP files
// written by hand, sample by sample as stored, for the sample rolls and for
// tests that need real files. Each writer returns false when the file cannot
// be written.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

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

// An 8-bit TIFF of 1 (grey) or 3 (RGB) interleaved components, in strips of
// libtiff's default size, uncompressed or deflated.
inline bool write_tiff(const std::string& path, std::uint32_t width, std::uint32_t height,
                       int components, const std::vector<std::uint8_t>& pixels, bool deflate = false) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, components);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, components == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    const std::size_t stride = std::size_t(width) * components;
    bool ok = true;
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(pixels.data() + y * stride), y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// A 24-bit BMP (bottom-up rows, each padded to four bytes) of 1 (grey,
// written as equal RGB) or 3 (RGB) components.
inline bool write_bmp(const std::string& path, std::uint32_t width, std::uint32_t height,
                      int components, const std::vector<std::uint8_t>& pixels) {
    const std::uint32_t row_bytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t image_bytes = row_bytes * height;
    std::vector<std::uint8_t> header(54, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) header[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, 54 + image_bytes);  // file size
    put32(10, 54);               // offset of the pixels
    put32(14, 40);               // BITMAPINFOHEADER
    put32(18, width);
    put32(22, height);           // positive: bottom-up
    header[26] = 1;              // planes
    header[28] = 24;             // bits per pixel
    put32(34, image_bytes);
    put32(38, 2835);             // 72 dpi
    put32(42, 2835);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::vector<std::uint8_t> row(row_bytes, 0);
    for (std::uint32_t y = height; y-- > 0 && ok;) {
        const std::uint8_t* in = pixels.data() + std::size_t(y) * width * components;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = in + std::size_t(x) * components;
            row[3 * x] = p[components == 1 ? 0 : 2];  // stored blue, green, red
            row[3 * x + 1] = p[components == 1 ? 0 : 1];
            row[3 * x + 2] = p[0];
        }
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    return std::fclose(file) == 0 && ok;
}

}  // namespace kestrine::sample_roll
