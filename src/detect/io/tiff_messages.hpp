// What libtiff says while one TIFF is decoded, and which of it is damage.
//
// libtiff repairs by guessing and only warns: it estimates strip byte counts
// that are missing, miscounted or implausible, reads an uncompressed strip
// on past its byte count, and its codecs make up samples for damaged data
// (libjpeg completes a damaged strip with grey, the JPEG codec leaves the
// rows a too small JPEG image lacks as the buffer held them, the fax
// decoders pad a row of the wrong length and end a cut strip early), all
// reporting success. So every warning is damage but those known to leave the
// samples as the file declares them. The handlers take their TiffMessages
// as the user pointer of the open options, so parallel decodes never share
// them.
//
// Which message it is comes from libtiff's format string and the tag name
// it quotes, never from the formatted text: that text may hold whatever
// name the file was opened under, and is cut to fit its buffer. The
// handlers run inside libtiff's frames, so they never throw and never
// allocate: the texts are kept in room set aside beforehand.
#pragma once

#include "error.hpp"

#include <tiffio.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrine {

struct TiffMessages {
    // Room for each text, set aside when the messages are made; a longer
    // message is kept cut to it.
    static constexpr std::size_t kTextRoom = 512;

    TiffMessages();

    std::string first_error;
    std::string damage;  // the first message of samples made up or repaired
    bool reading_directory = false;
    // Set while a handler asks libtiff about a tag: what libtiff says then
    // is about the question, not the file.
    bool asking = false;
    // A message of damage that could not be kept as text.
    bool damage_unrecorded = false;
};

// The handlers of the open options: the first error is kept as the cause,
// and the first message of made-up or repaired samples as damage.
int tiff_error_handler(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) noexcept;
int tiff_warning_handler(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) noexcept;

// Tags whose values decide which bytes are samples and what they mean. A
// directory entry of one of these that libtiff drops or replaces leaves an
// image made up by the library; any other entry only describes the image.
bool is_tiff_sample_tag(std::uint32_t tag);

// The decode's failure when a codec warned about the data read so far.
std::optional<Error> tiff_data_damage(const TiffMessages& messages);

// A few library paths still report through the process-wide handlers, which
// would print to standard error; they are silenced once for the process.
void silence_global_tiff_handlers();

}  // namespace kestrine
