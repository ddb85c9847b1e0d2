#include "detect/io/tiff_messages.hpp"

#include <cstdio>
#include <string_view>

namespace kestrine {

bool is_tiff_sample_tag(std::uint32_t tag) {
    switch (tag) {
        case TIFFTAG_IMAGEWIDTH: case TIFFTAG_IMAGELENGTH: case TIFFTAG_BITSPERSAMPLE:
        case TIFFTAG_COMPRESSION: case TIFFTAG_PHOTOMETRIC: case TIFFTAG_FILLORDER:
        case TIFFTAG_STRIPOFFSETS: case TIFFTAG_SAMPLESPERPIXEL: case TIFFTAG_ROWSPERSTRIP:
        case TIFFTAG_STRIPBYTECOUNTS: case TIFFTAG_MINSAMPLEVALUE: case TIFFTAG_MAXSAMPLEVALUE:
        case TIFFTAG_PLANARCONFIG: case TIFFTAG_GROUP3OPTIONS: case TIFFTAG_GROUP4OPTIONS:
        case TIFFTAG_TRANSFERFUNCTION: case TIFFTAG_PREDICTOR: case TIFFTAG_WHITEPOINT:
        case TIFFTAG_PRIMARYCHROMATICITIES: case TIFFTAG_COLORMAP: case TIFFTAG_TILEWIDTH:
        case TIFFTAG_TILELENGTH: case TIFFTAG_TILEOFFSETS: case TIFFTAG_TILEBYTECOUNTS:
        case TIFFTAG_INKSET: case TIFFTAG_NUMBEROFINKS: case TIFFTAG_EXTRASAMPLES:
        case TIFFTAG_SAMPLEFORMAT: case TIFFTAG_SMINSAMPLEVALUE: case TIFFTAG_SMAXSAMPLEVALUE:
        case TIFFTAG_JPEGTABLES: case TIFFTAG_YCBCRCOEFFICIENTS: case TIFFTAG_YCBCRSUBSAMPLING:
        case TIFFTAG_YCBCRPOSITIONING: case TIFFTAG_REFERENCEBLACKWHITE: case TIFFTAG_IMAGEDEPTH:
        case TIFFTAG_TILEDEPTH:
            return true;
        default:
            // The old-style JPEG tags, JPEGProc to JPEGACTables.
            return tag >= TIFFTAG_JPEGPROC && tag <= TIFFTAG_JPEGACTABLES;
    }
}

namespace {

// Whether a message's last quoted name is that of a tag that only
// describes the image (unknown tags included, under their "Tag N" names).
bool names_a_descriptive_tag(TIFF* tif, std::string_view text) {
    const std::size_t close = text.rfind('"');
    if (tif == nullptr || close == std::string_view::npos || close == 0) return false;
    const std::size_t open = text.rfind('"', close - 1);
    if (open == std::string_view::npos) return false;
    const std::string name(text.substr(open + 1, close - open - 1));
    const TIFFField* field = TIFFFieldWithName(tif, name.c_str());
    return field != nullptr && !is_tiff_sample_tag(TIFFFieldTag(field));
}

// Every warning counts as damage but those known to leave the stored
// samples, and what they mean, as the file declares them. A warning is how
// libtiff reports each of its repairs: a layout estimated for missing,
// miscounted or implausible strip byte counts, a tag's value assumed, a
// codec's made-up rows (libjpeg's grey, a JPEG image smaller than its strip,
// a fax row of the wrong length, a PackBits run cut short). Allowed:
// - a directory entry of a tag that only describes the image, dropped or
//   read in part (wrong count, type or value, an unreadable or refused
//   value, an unterminated text), and unknown tags;
// - directory order, later directories that loop, nonstandard tile sizes,
//   samples beyond the photometric's colours taken as extra samples;
// - old-style LZW codes and the old-style JPEG compression as such, a JPEG
//   strip or tile in progressive mode, one holding more rows than the
//   strip (the surplus is not used), and subsampling read from the JPEG
//   data itself;
// - the RGBA reader's notice that a colour map holds 8-bit values.
bool warning_is_harmless(TIFF* tif, const char* module, std::string_view text) {
    const std::string_view m = module != nullptr ? module : "";
    if (m == "JPEGLib" || m == "LibJpeg") return false;
    const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    if (text.ends_with("; tag ignored") || text.starts_with("incorrect count for field ") ||
        text.starts_with("ASCII value for tag ")) {
        return names_a_descriptive_tag(tif, text);
    }
    return text.starts_with("Unknown field with tag ") ||
           text == "Invalid TIFF directory; tags are not sorted in ascending order" ||
           has("IFD looping") || has("might be an IFD loop") ||
           text.starts_with("Nonstandard tile width ") || text.starts_with("Nonstandard tile length ") ||
           text.starts_with("Sum of Photometric type-related color channels and ExtraSamples") ||
           text == "Old-style LZW codes, convert file" ||
           text.starts_with("Deprecated and troublesome old-style JPEG compression mode") ||
           text.starts_with("The JPEG strip/tile is encoded with progressive mode") ||
           text.starts_with("JPEG strip size exceeds expected dimensions") ||
           text.starts_with("Auto-corrected former TIFF subsampling values") ||
           text == "Assuming 8-bit colormap";
}

}  // namespace

int tiff_error_handler(TIFF* tif, void* user, const char*, const char* fmt, va_list ap) {
    auto* messages = static_cast<TiffMessages*>(user);
    char formatted[512];
    std::vsnprintf(formatted, sizeof formatted, fmt, ap);
    // Some messages start with the file's name, which the caller adds.
    std::string_view text = formatted;
    const std::string_view name = tif != nullptr ? TIFFFileName(tif) : "";
    if (!name.empty() && text.starts_with(name) && text.substr(name.size()).starts_with(": ")) {
        text.remove_prefix(name.size() + 2);
    }
    // The first error is the cause; later ones usually only follow from it.
    if (messages->first_error.empty()) messages->first_error = text;
    // An error libtiff goes on from while it reads the directory (a value
    // it refuses to set) drops the tag: the samples stay as declared only
    // for a tag that describes the image.
    if (messages->reading_directory && messages->damage.empty() && !names_a_descriptive_tag(tif, text)) {
        messages->damage = text;
    }
    return 1;
}

int tiff_warning_handler(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (!messages->damage.empty()) return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (!warning_is_harmless(tif, module, text)) messages->damage = text;
    return 1;
}

std::optional<Error> tiff_data_damage(const TiffMessages& messages) {
    if (messages.damage.empty()) return std::nullopt;
    return Error::make("invalid TIFF data: " + messages.damage);
}

void silence_global_tiff_handlers() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

}  // namespace kestrine
