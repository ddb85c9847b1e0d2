#include "detect/io/tiff_messages.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kestrine {

bool is_tiff_sample_tag(std::uint32_t tag) {
    // DataType is the older form of SampleFormat: libtiff sets the sample
    // format from it.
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
        case TIFFTAG_TILEDEPTH: case TIFFTAG_DATATYPE:
            return true;
        default:
            // The old-style JPEG tags, JPEGProc to JPEGACTables.
            return tag >= TIFFTAG_JPEGPROC && tag <= TIFFTAG_JPEGACTABLES;
    }
}

namespace {

// The argument libtiff quotes in a message, by walking its format string
// and taking each argument at the type its conversion names: the string
// of the last conversion written between double quotes, which libtiff
// uses only for a tag's name. Nothing when there is none, or at a
// conversion this walk does not know (the arguments after it cannot be
// found).
const char* quoted_argument(const char* fmt, va_list args) {
    va_list ap;
    va_copy(ap, args);
    const char* quoted = nullptr;
    for (const char* p = fmt; *p != '\0'; ++p) {
        if (*p != '%') continue;
        const char* const start = p++;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
        if (*p == '*') {
            (void)va_arg(ap, int);
            ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                (void)va_arg(ap, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9') ++p;
        }
        int longs = 0;  // l counts 1, ll 2
        bool wide = false;  // j, z, t or L
        for (; *p != '\0' && std::strchr("hljztLq", *p) != nullptr; ++p) {
            if (*p == 'l') ++longs;
            if (*p == 'q') longs = 2;
            if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') wide = true;
        }
        switch (*p) {
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
                if (longs >= 2 || wide) {
                    (void)va_arg(ap, long long);
                } else if (longs == 1) {
                    (void)va_arg(ap, long);
                } else {
                    (void)va_arg(ap, int);
                }
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                if (wide) {
                    (void)va_arg(ap, long double);
                } else {
                    (void)va_arg(ap, double);
                }
                break;
            case 'p': case 'n': (void)va_arg(ap, void*); break;
            case 's': {
                const char* arg = va_arg(ap, const char*);
                if (start > fmt && start[-1] == '"' && p[1] == '"') quoted = arg;
                break;
            }
            default:
                va_end(ap);
                return nullptr;
        }
    }
    va_end(ap);
    return quoted;
}

// Whether libtiff knows the tag of this name as one that only describes
// the image (unknown tags included, under their "Tag N" names). What
// libtiff says while it looks the name up is not about the file.
bool names_a_descriptive_tag(TIFF* tif, TiffMessages& messages, const char* name) {
    if (tif == nullptr || name == nullptr) return false;
    messages.asking = true;
    const TIFFField* field = TIFFFieldWithName(tif, name);
    messages.asking = false;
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
// Each is told by its format string, libtiff's own text.
bool warning_is_harmless(TIFF* tif, TiffMessages& messages, const char* module, std::string_view fmt,
                         const char* quoted) {
    const std::string_view m = module != nullptr ? module : "";
    if (m == "JPEGLib" || m == "LibJpeg") return false;
    const auto has = [&](std::string_view part) { return fmt.find(part) != std::string_view::npos; };
    if (fmt.ends_with("; tag ignored") || fmt.starts_with("incorrect count for field ") ||
        fmt.starts_with("ASCII value for tag ")) {
        return names_a_descriptive_tag(tif, messages, quoted);
    }
    return fmt.starts_with("Unknown field with tag ") ||
           fmt == "Invalid TIFF directory; tags are not sorted in ascending order" ||
           has("IFD looping") || has("might be an IFD loop") ||
           fmt.starts_with("Nonstandard tile width ") || fmt.starts_with("Nonstandard tile length ") ||
           fmt.starts_with("Sum of Photometric type-related color channels and ExtraSamples") ||
           fmt == "Old-style LZW codes, convert file" ||
           fmt.starts_with("Deprecated and troublesome old-style JPEG compression mode") ||
           fmt.starts_with("The JPEG strip/tile is encoded with progressive mode") ||
           fmt.starts_with("JPEG strip size exceeds expected dimensions") ||
           fmt.starts_with("Auto-corrected former TIFF subsampling values") ||
           fmt == "Assuming 8-bit colormap";
}

// The message as the user reads it, cut to the buffer, without the name
// libtiff puts before some messages (the caller names the file).
std::string_view message_text(TIFF* tif, const char* fmt, va_list args, char (&buffer)[TiffMessages::kTextRoom]) {
    va_list ap;
    va_copy(ap, args);
    const int written = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    std::string_view text = written < 0 ? std::string_view() : std::string_view(buffer);
    const std::string_view name = tif != nullptr ? TIFFFileName(tif) : "";
    if (!name.empty() && text.starts_with(name) && text.substr(name.size()).starts_with(": ")) {
        text.remove_prefix(name.size() + 2);
    }
    return text;
}

// Keeps the first message in room set aside for it: no allocation.
void keep_first(std::string& kept, std::string_view text) {
    if (!kept.empty()) return;
    kept.assign(text.substr(0, std::min(text.size(), kept.capacity())));
}

}  // namespace

TiffMessages::TiffMessages() {
    first_error.reserve(kTextRoom);
    damage.reserve(kTextRoom);
}

int tiff_error_handler(TIFF* tif, void* user, const char*, const char* fmt, va_list ap) noexcept {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages == nullptr || messages->asking || fmt == nullptr) return 1;
    try {
        char buffer[TiffMessages::kTextRoom];
        const std::string_view text = message_text(tif, fmt, ap, buffer);
        // The first error is the cause; later ones usually only follow from it.
        keep_first(messages->first_error, text);
        // An error libtiff goes on from while it reads the directory (a value
        // it refuses to set) drops the tag: the samples stay as declared only
        // for a tag that describes the image.
        if (messages->reading_directory && messages->damage.empty() && !messages->damage_unrecorded &&
            !names_a_descriptive_tag(tif, *messages, quoted_argument(fmt, ap))) {
            keep_first(messages->damage, text.empty() ? std::string_view(fmt) : text);
        }
    } catch (...) {
        if (messages->reading_directory) messages->damage_unrecorded = true;
    }
    return 1;
}

int tiff_warning_handler(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) noexcept {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages == nullptr || messages->asking || fmt == nullptr) return 1;
    if (!messages->damage.empty() || messages->damage_unrecorded) return 1;
    try {
        if (!warning_is_harmless(tif, *messages, module, fmt, quoted_argument(fmt, ap))) {
            char buffer[TiffMessages::kTextRoom];
            const std::string_view text = message_text(tif, fmt, ap, buffer);
            keep_first(messages->damage, text.empty() ? std::string_view(fmt) : text);
        }
    } catch (...) {
        messages->damage_unrecorded = true;
    }
    return 1;
}

std::optional<Error> tiff_data_damage(const TiffMessages& messages) {
    if (!messages.damage.empty()) return Error::make("invalid TIFF data: " + messages.damage);
    if (messages.damage_unrecorded) return Error::make("invalid TIFF data: the TIFF library repaired the file");
    return std::nullopt;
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
