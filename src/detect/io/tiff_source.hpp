// The file as libtiff reads it, and what its first directory declares
// before libtiff repairs or splits anything.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine {

// The file as libtiff reads it, through pread on the descriptor: never
// mapped, so a file that shrinks under us gives a read error instead of a
// bus error.
struct TiffSource {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    // While the directory is read: the reads of descriptive values libtiff
    // is not given (see survey_tiff_directory), as {offset, bytes}, sorted.
    bool reading_directory = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> refused;
    // The first directory as the file declares it, before libtiff repairs
    // or splits anything: whether it could be walked, the number of values
    // in its list of strip or tile offsets and in its list of byte counts
    // (0 when absent), the rows per strip, whether a Photometric entry is
    // listed and its value when libtiff reads it (libtiff guesses one that
    // is missing, and reads a palette image without its colour map as grey
    // or RGB, silently). Each value is read as libtiff reads it: one value
    // of any integer type, within the range of libtiff's field.
    bool surveyed = false;
    std::uint64_t offsets_listed = 0;
    std::uint64_t byte_counts_listed = 0;
    std::uint64_t rows_per_strip = 0xFFFFFFFFu;
    bool photometric_listed = false;
    std::optional<std::uint16_t> photometric;
};

// The most entries a directory may have: libtiff refuses a directory of
// more, and the walk reads none of it.
inline constexpr std::uint64_t kMaxTiffDirectoryEntries = 4096;

// Walks the first directory: notes the declared strip or tile lists, the
// rows per strip and the Photometric as libtiff reads them (see
// TiffSource), and refuses libtiff the values of descriptive tags that run
// past the end of the file (libtiff would read to the end before dropping
// them) and, in the directory's order, those past 16 MiB in all (real
// files keep such values to a few megabytes): libtiff then drops those
// tags with an allowed warning (see tiff_messages.hpp), and the decoder
// uses none of them. Only the read of such a value is refused, never one
// of the bytes it names, so the directory and the values the samples
// depend on are read whatever a descriptive entry claims. The values of
// sample tags are bounded by the image itself and always given. Of a tag
// listed twice the first counts, as for libtiff. A directory of more
// entries than libtiff reads is not walked, and costs nothing.
void survey_tiff_directory(TiffSource& source);

// Opens the source for libtiff with these options, or nothing. It is never
// mapped ("m"), and closing the TIFF closes the descriptor. libtiff knows
// the file by a fixed name, not by its path: its messages carry the name
// libtiff was given, and the caller names the file in the failure anyway.
TIFF* open_tiff_source(TiffSource& source, TIFFOpenOptions* options);

}  // namespace kestrine
