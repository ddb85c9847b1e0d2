// JPEG through libjpeg-turbo, at full scale. Errors leave the library by
// longjmp into the one guarded function below; everything that owns memory
// lives in JpegReader, outside the jump's reach.
//
// libjpeg carries on past damaged or missing data and fills the gap with
// grey; such an image must not pass for the scan. Every warning that means
// part of the image was not decoded from the file is an error here, and so
// is an image whose scans leave a component or a coefficient without data.
// An arithmetic decoder gives no warning at all when its data runs out, so
// the input is watched as it is read (see jpeg_watch_input).
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <unistd.h>

namespace kestrine {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct JpegReader {
    jpeg_decompress_struct cinfo{};
    struct Errors {
        jpeg_error_mgr mgr;  // first member: libjpeg hands back its address
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
        bool in_header;  // still reading the markers before the first scan
    } errors{};
    jpeg_progress_mgr watch{};
    bool created = false;
    std::optional<std::string> refusal;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgb;

    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegReader::Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Whether a warning leaves every decoded sample taken from the file's data.
bool jpeg_warning_is_harmless(j_common_ptr cinfo, bool in_header) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    switch (cinfo->err->msg_code) {
        // Oddities of the markers; the image data is read as stored.
        case JWRN_ADOBE_XFORM:
        case JWRN_JFIF_MAJOR:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_ICC:
            return true;
        // The file ends without its end marker. A Huffman decoder that then
        // runs short of data says so (JWRN_HIT_MARKER), and scans missing
        // altogether are found once the input is read; an arithmetic decoder
        // fills the rest with zeros without a word, so there it is fatal, as
        // it is inside the header.
        case JWRN_JPEG_EOF:
            return !in_header && !d->arith_code;
        // Stray bytes among the header's markers carry no samples. After a
        // scan, before a restart marker, another scan or the end marker, they
        // mean the decoder and the data went out of step: encoders end every
        // scan on its last byte, and a flipped bit in the data leaves the
        // decoder short of the marker as often as past it.
        case JWRN_EXTRANEOUS_DATA:
            return in_header;
        default:
            return false;
    }
}

// Warnings are not printed; those that mean padded or corrupt samples end
// the decode.
void jpeg_emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const auto* errors = reinterpret_cast<JpegReader::Errors*>(cinfo->err);
    if (!jpeg_warning_is_harmless(cinfo, errors->in_header)) jpeg_error_exit(cinfo);
}

// Whether some component or coefficient never got data, which libjpeg would
// show as flat grey or smoothed blocks. Asked once decompression has started:
// by then a multi-scan image has been read whole.
bool jpeg_scans_incomplete(const jpeg_decompress_struct& cinfo) {
    for (int c = 0; c < cinfo.num_components; ++c) {
        // A component's quantisation table is kept when its first scan starts.
        if (cinfo.comp_info[c].quant_table == nullptr) return true;
        if (cinfo.progressive_mode) {
            // Each coefficient's last scan brings its lowest bit.
            for (int k = 0; k < DCTSIZE2; ++k) {
                if (cinfo.coef_bits[c][k] != 0) return true;
            }
        }
    }
    return false;
}

void jpeg_output_message(j_common_ptr) {}

// The most scans a file may hold. The standard progression writes 10 (6 for
// grey) and encoders that search for the smallest file a few dozen; sending
// each of the 64 coefficients of each of four components in a scan of its
// own would take 256. Every scan walks every block of its components however
// little data it carries, so a file of many thousand tiny scans costs
// minutes; beyond this count it is refused before their cost is paid.
constexpr int kMostScans = 256;

[[noreturn]] void jpeg_refuse(j_common_ptr cinfo, const char* why) {
    auto* errors = reinterpret_cast<JpegReader::Errors*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", why);
    std::longjmp(errors->jump, 1);
}

// Called by libjpeg before each row of blocks of a scan is read, and between
// scans. An arithmetic decoder that meets a marker inside a scan decodes
// zeros from there on without a word: an encoder drops the zero bytes at the
// end of a scan, so its decoder meets the next marker early by design, while
// decoding the scan's last row of blocks, or, in a sparse progressive scan,
// any row before the next scan. The end of the image, met while the scan
// has rows of blocks left to read, means the file was cut short and closed:
// those rows would be made up. (Scans missing after the cut are found by
// jpeg_scans_incomplete; a file whose last rows are flat enough to take no
// byte cannot be told from a cut one and is refused too.)
void jpeg_watch_input(j_common_ptr cinfo) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMostScans) {
        jpeg_refuse(cinfo, "more scans than any encoder writes");
    }
    if (d->arith_code && d->unread_marker == JPEG_EOI && d->input_iMCU_row < d->total_iMCU_rows) {
        jpeg_refuse(cinfo, "the data ends before the last rows of a scan");
    }
}

// The bytes libjpeg will hold for the image. A file of several scans,
// progressive or with its components sent apart, is read whole into
// coefficient arrays first: 64 coefficients of 2 bytes for each block of each
// component, a component's blocks rounded up to whole units of its sampling
// factors. Otherwise it holds only a few rows of blocks, and the decoded
// pixels count.
std::uint64_t jpeg_decoded_bytes(jpeg_decompress_struct& cinfo) {
    const std::uint64_t pixel_bytes =
        std::uint64_t{cinfo.output_width} * cinfo.output_height * cinfo.out_color_components;
    if (!jpeg_has_multiple_scans(&cinfo)) return pixel_bytes;
    const auto round_up = [](std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; };
    std::uint64_t coefficient_bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        coefficient_bytes += round_up(comp.width_in_blocks, comp.h_samp_factor) *
                             round_up(comp.height_in_blocks, comp.v_samp_factor) * sizeof(JBLOCK);
    }
    return std::max(pixel_bytes, coefficient_bytes);
}

// Room for libjpeg's tables, row buffers and the like beside the image.
constexpr std::uint64_t kJpegWorkingBytes = 64u << 20;

std::uint8_t mul255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

void convert_jpeg_row(const JpegReader& r, std::uint8_t* out) {
    const std::uint8_t* in = r.row.data();
    const std::uint64_t width = r.cinfo.output_width;
    switch (r.cinfo.out_color_space) {
        case JCS_GRAYSCALE:
            for (std::uint64_t x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
            break;
        case JCS_CMYK: {
            // Adobe writes inverted ink values; then the stored value is the
            // remaining light, and each channel is colour light times key light.
            const bool inverted = r.cinfo.saw_Adobe_marker;
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::uint8_t* p = in + 4 * x;
                const unsigned k = inverted ? p[3] : 255u - p[3];
                for (unsigned c = 0; c < 3; ++c) {
                    out[3 * x + c] = mul255(inverted ? p[c] : 255u - p[c], k);
                }
            }
            break;
        }
        default:
            std::copy(in, in + width * 3, out);
            break;
    }
}

bool jpeg_decode_guarded(JpegReader& r, std::FILE* file, RgbRowSink& sink) {
    if (setjmp(r.errors.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    r.watch.progress_monitor = jpeg_watch_input;
    r.cinfo.progress = &r.watch;
    jpeg_stdio_src(&r.cinfo, file);
    r.errors.in_header = true;
    jpeg_read_header(&r.cinfo, TRUE);
    r.errors.in_header = false;
    switch (r.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: r.cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: r.cinfo.out_color_space = JCS_CMYK; break;
        default: r.cinfo.out_color_space = JCS_RGB; break;
    }
    r.cinfo.scale_num = 1;
    r.cinfo.scale_denom = 1;
    jpeg_calc_output_dimensions(&r.cinfo);
    const std::uint64_t width = r.cinfo.output_width;
    const std::uint64_t height = r.cinfo.output_height;
    if (refuse_image_bytes(r.refusal, width, height, jpeg_decoded_bytes(r.cinfo))) return false;
    // Should some buffer be larger than counted, libjpeg refuses to hold it
    // rather than taking more.
    r.cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecodedImageBytes + kJpegWorkingBytes);

    // A multi-scan image is read whole here.
    jpeg_start_decompress(&r.cinfo);
    if (jpeg_scans_incomplete(r.cinfo)) {
        refuse(r.refusal, "invalid JPEG data: scans are missing for part of the image");
        return false;
    }
    sink.begin(width, height);
    r.row.resize(width * r.cinfo.output_components);
    poison_decoder_buffer(r.row.data(), r.row.size());
    r.rgb.resize(width * 3);
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        JSAMPROW rows[1] = {r.row.data()};
        jpeg_read_scanlines(&r.cinfo, rows, 1);
        convert_jpeg_row(r, r.rgb.data());
        sink.row(r.rgb.data());
    }
    // Read on to the end marker, for the stray bytes that may come before it.
    jpeg_finish_decompress(&r.cinfo);
    return true;
}

}  // namespace

Status decode_jpeg(int fd, RgbRowSink& sink) {
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return Error::make("cannot read the file");
    }
    JpegReader reader;
    reader.cinfo.err = jpeg_std_error(&reader.errors.mgr);
    reader.errors.mgr.error_exit = jpeg_error_exit;
    reader.errors.mgr.emit_message = jpeg_emit_message;
    reader.errors.mgr.output_message = jpeg_output_message;
    if (jpeg_decode_guarded(reader, file.get(), sink)) return ok_status();
    if (reader.refusal) return Error::make(*reader.refusal);
    return Error::make(std::string("invalid JPEG data: ") + reader.errors.message);
}

}  // namespace kestrine
