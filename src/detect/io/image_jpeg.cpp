// JPEG through libjpeg-turbo, at full scale. Errors leave the library by
// longjmp into the one guarded function below; everything that owns memory
// lives in JpegReader, outside the jump's reach.
//
// libjpeg carries on past damaged or missing data and fills the gap with
// grey; such an image must not pass for the scan. Every warning that means
// part of the image was not decoded from the file is an error here.
//
// A file that ends with its own end marker is taken as whole. An encoder
// may leave coefficient bits unsent in a progressive file, and an
// arithmetic encoder drops the zero bytes at the end of a scan, which may
// hold the last rows entirely when they are flat; such files decode as
// libjpeg reads them. The same files cut exactly where a scan or a run of
// such bytes may end, with an end marker put after the cut, cannot be told
// from them. A file whose data ends without its marker shows its cut:
// there an arithmetic scan that runs out, and coefficient bits that never
// came, are refused. A colour that no scan sends is refused either way.
#include "detect/io/decoder_poison.hpp"
#include "detect/io/image_decoders.hpp"
#include "detect/io/jpeg_scan_work.hpp"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <sys/stat.h>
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
        // What the message is: the data's fault, a layout the standard
        // allows that libjpeg does not read, or memory that ran out.
        enum class Kind { invalid, unsupported, memory } kind;
        bool in_header;  // still reading the markers before the first scan
        bool data_ended;  // the file ended without its end marker
    } errors{};
    struct Watch {
        jpeg_progress_mgr mgr;  // first member: libjpeg hands back its address
        int scan;  // the scan last seen started
        JpegScanWork work;
    } watch{};
    bool created = false;
    std::optional<std::string> refusal;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgb;

    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// In our own words, a layout that the standard allows but libjpeg does not
// read; false for an error that means damage. Writes into the fixed buffer
// only: this runs inside libjpeg's frames, where nothing may throw.
bool jpeg_unsupported_layout(j_common_ptr cinfo, char* out, std::size_t size) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const int code = cinfo->err->msg_code;
    const int parm = cinfo->err->msg_parm.i[0];
    const char* what = nullptr;
    if (code == JERR_SOF_UNSUPPORTED || code == JERR_UNKNOWN_MARKER) {
        switch (parm) {
            case 0xC3:
            case 0xCB: what = "lossless coding"; break;
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xCD:
            case 0xCE:
            case 0xCF:
            case 0xDE:  // the hierarchical file's own header
            case 0xDF: what = "hierarchical coding"; break;
            case 0xF7: what = "JPEG-LS coding"; break;
            default: return false;
        }
        std::snprintf(out, size, "unsupported JPEG layout: %s", what);
        return true;
    }
    switch (code) {
        case JERR_BAD_PRECISION:
            // The standard's other precision for these codings; any other
            // is damage.
            if (parm != 12) return false;
            std::snprintf(out, size, "unsupported JPEG layout: %d-bit samples", parm);
            return true;
        case JERR_CONVERSION_NOTIMPL:
            // Only a count of colours that names no colour space comes here.
            std::snprintf(out, size, "unsupported JPEG layout: %d colour components", d->num_components);
            return true;
        case JERR_FRACT_SAMPLE_NOTIMPL:
            std::snprintf(out, size, "unsupported JPEG layout: colour sampling factors that do not divide one another");
            return true;
        case JERR_EMPTY_IMAGE:
            // A height of 0 leaves it to a marker after the first scan.
            if (d->image_width == 0 || d->num_components == 0) return false;
            std::snprintf(out, size, "unsupported JPEG layout: the height given after the data (DNL marker)");
            return true;
        case JERR_IMAGE_TOO_BIG:
            std::snprintf(out, size, "unsupported JPEG layout: a side longer than %d pixels", parm);
            return true;
        default:
            return false;
    }
}

[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegReader::Errors*>(cinfo->err);
    using Kind = JpegReader::Errors::Kind;
    const int code = cinfo->err->msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) {
        // The size was checked before; a buffer beyond it, or none at all.
        errors->kind = Kind::memory;
    } else if (jpeg_unsupported_layout(cinfo, errors->message, sizeof errors->message)) {
        errors->kind = Kind::unsupported;
    } else {
        errors->kind = Kind::invalid;
        (*cinfo->err->format_message)(cinfo, errors->message);
    }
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
            reinterpret_cast<JpegReader::Errors*>(cinfo->err)->data_ended = true;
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

// Whether some component, or when `every_bit` some coefficient bit, never
// got data, which libjpeg would show as flat grey or smoothed blocks. Asked
// once decompression has started: by then a multi-scan image has been read
// whole. Encoders send every component (libjpeg's refuses a scan script
// that leaves one out), but may leave coefficient bits unsent.
bool jpeg_scans_incomplete(const jpeg_decompress_struct& cinfo, bool every_bit) {
    for (int c = 0; c < cinfo.num_components; ++c) {
        // A component's quantisation table is kept when its first scan starts.
        if (cinfo.comp_info[c].quant_table == nullptr) return true;
        if (every_bit && cinfo.progressive_mode) {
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
// own would take 256. Beyond this count a file is refused however small its
// scans; their work together is bounded by JpegScanWork.
constexpr int kMostScans = 256;

[[noreturn]] void jpeg_refuse(j_common_ptr cinfo, const char* why) {
    auto* errors = reinterpret_cast<JpegReader::Errors*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", why);
    std::longjmp(errors->jump, 1);
}

JpegComponentBlocks jpeg_blocks_of(const jpeg_component_info& c) {
    return {c.width_in_blocks, c.height_in_blocks, static_cast<unsigned>(c.h_samp_factor),
            static_cast<unsigned>(c.v_samp_factor)};
}

// The frame's components, as libjpeg sized them when it read the header.
struct FrameComponents {
    std::array<JpegComponentBlocks, MAX_COMPONENTS> blocks;
    std::size_t count = 0;
    std::span<const JpegComponentBlocks> all() const { return {blocks.data(), count}; }
};

FrameComponents jpeg_frame_components(const jpeg_decompress_struct& cinfo) {
    FrameComponents f;
    f.count = static_cast<std::size_t>(cinfo.num_components);
    for (std::size_t c = 0; c < f.count; ++c) f.blocks[c] = jpeg_blocks_of(cinfo.comp_info[c]);
    return f;
}

// Called by libjpeg before each row of blocks of a scan is read, and between
// scans: a scan that has just started, its components set up, is counted
// before any of its data is read. (An arithmetic decoder that meets a marker
// inside a scan decodes zeros from there on without a word, as its encoder
// meant when it dropped them; the end of the file without a marker is
// refused as it is met.)
void jpeg_watch_input(j_common_ptr cinfo) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* watch = reinterpret_cast<JpegReader::Watch*>(cinfo->progress);
    if (d->input_scan_number == watch->scan) return;
    watch->scan = d->input_scan_number;
    if (d->input_scan_number > kMostScans) {
        jpeg_refuse(cinfo, "more scans than any encoder writes");
    }
    std::array<JpegComponentBlocks, MAX_COMPS_IN_SCAN> in_scan;
    const auto n = static_cast<std::size_t>(d->comps_in_scan);
    for (std::size_t c = 0; c < n; ++c) in_scan[c] = jpeg_blocks_of(*d->cur_comp_info[c]);
    if (!watch->work.admit(jpeg_scan_blocks(std::span(in_scan.data(), n)))) {
        jpeg_refuse(cinfo, kJpegScanWorkCause);
    }
}

// Whether the file is too small for the blocks its header claims. A
// Huffman code takes a bit at least, and every block of every component
// has its DC difference coded; an arithmetic coder may code a flat image in
// next to nothing, so there the size alone decides. Asked before libjpeg
// takes memory for the image.
bool jpeg_too_short_for_blocks(const jpeg_decompress_struct& cinfo, std::uint64_t file_bytes) {
    if (cinfo.arith_code) return false;
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        blocks += std::uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
    }
    return file_bytes < (blocks + 7) / 8;
}

// The bytes libjpeg will hold for the image. A file of several scans,
// progressive or with its components sent apart, is read whole into
// coefficient arrays first (see jpeg_coefficient_bytes). Otherwise it holds
// only a few rows of blocks, and the decoded pixels count.
std::uint64_t jpeg_decoded_bytes(jpeg_decompress_struct& cinfo) {
    const std::uint64_t pixel_bytes =
        std::uint64_t{cinfo.output_width} * cinfo.output_height * cinfo.out_color_components;
    if (!jpeg_has_multiple_scans(&cinfo)) return pixel_bytes;
    return std::max(pixel_bytes, jpeg_coefficient_bytes(jpeg_frame_components(cinfo).all()));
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

bool jpeg_decode_guarded(JpegReader& r, std::FILE* file, std::uint64_t file_bytes, RgbRowSink& sink) {
    if (setjmp(r.errors.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    r.watch.mgr.progress_monitor = jpeg_watch_input;
    r.cinfo.progress = &r.watch.mgr;
    jpeg_stdio_src(&r.cinfo, file);
    r.errors.in_header = true;
    jpeg_read_header(&r.cinfo, TRUE);
    r.errors.in_header = false;
    r.watch.work = JpegScanWork(jpeg_held_blocks(jpeg_frame_components(r.cinfo).all()));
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
    if (jpeg_too_short_for_blocks(r.cinfo, file_bytes)) {
        refuse(r.refusal, "invalid JPEG data: the file is too short for the image its header claims");
        return false;
    }
    // Should some buffer be larger than counted, libjpeg refuses to hold it
    // rather than taking more.
    r.cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecodedImageBytes + kJpegWorkingBytes);

    // A multi-scan image is read whole here.
    jpeg_start_decompress(&r.cinfo);
    if (jpeg_scans_incomplete(r.cinfo, r.errors.data_ended)) {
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
    struct stat st {};
    const std::uint64_t file_bytes = ::fstat(::fileno(file.get()), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    JpegReader reader;
    reader.cinfo.err = jpeg_std_error(&reader.errors.mgr);
    reader.errors.mgr.error_exit = jpeg_error_exit;
    reader.errors.mgr.emit_message = jpeg_emit_message;
    reader.errors.mgr.output_message = jpeg_output_message;
    if (jpeg_decode_guarded(reader, file.get(), file_bytes, sink)) return ok_status();
    if (reader.refusal) return Error::make(*reader.refusal);
    using Kind = JpegReader::Errors::Kind;
    switch (reader.errors.kind) {
        case Kind::memory: return Error::make(kOutOfMemoryMessage);
        case Kind::unsupported: return Error::make(reader.errors.message);
        case Kind::invalid: break;
    }
    return Error::make(std::string("invalid JPEG data: ") + reader.errors.message);
}

}  // namespace kestrine
