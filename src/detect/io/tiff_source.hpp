// The file as libtiff reads it, and what its first directory declares
// before libtiff repairs or splits anything.
#pragma once

#include <tiffio.h>

#include <cstdint>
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
    // While the directory is read: value regions libtiff is not given (see
    // survey_tiff_directory).
    bool reading_directory = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> refused;  // [begin, end)
    // The first directory as the file declares it, before libtiff repairs
    // or splits anything: whether it could be walked, the number of values
    // in its list of strip or tile offsets and in its list of byte counts
    // (0 when absent), and the rows per strip.
    bool surveyed = false;
    std::uint64_t offsets_listed = 0;
    std::uint64_t byte_counts_listed = 0;
    std::uint64_t rows_per_strip = 0xFFFFFFFFu;
};

// Walks the first directory: notes the declared strip or tile lists (see
// TiffSource), and refuses libtiff the values, in the directory's order, of
// descriptive tags past 16 MiB in all (real files keep such values to a few
// megabytes): libtiff then drops those tags with an allowed warning (see
// tiff_messages.hpp), and the decoder uses none of them. The values of
// sample tags are bounded by the image itself and always given. Of a tag
// listed twice the first counts, as for libtiff.
void survey_tiff_directory(TiffSource& source);

// Opens the source for libtiff with these options, or nothing. It is never
// mapped ("m"), and closing the TIFF closes the descriptor.
TIFF* open_tiff_source(const std::string& name, TiffSource& source, TIFFOpenOptions* options);

}  // namespace kestrine
