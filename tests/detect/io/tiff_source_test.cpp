// The walk of a TIFF's first directory before libtiff reads it: it costs
// what the file holds, not what its header claims; it reads the values
// libtiff reads as libtiff does; and what it keeps from libtiff is only
// ever the value of a tag that describes the image.
#include "detect/io/tiff_source.hpp"

#include "detect/io/image_decode.hpp"
#include "detect/io/image_fixtures.hpp"
#include "detect/io/tiff_directory.hpp"
#include "detect/io/tiff_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

namespace kestrine {
namespace {

using testing::ClassicTiff;
using testing::Directory;
using testing::RgbImage;
using testing::ScratchDir;
using testing::TiffEntry;
using testing::TiffFixture;

using Bytes = std::vector<std::uint8_t>;

TiffFixture strips(std::uint32_t width, std::uint32_t height, std::uint16_t samples) {
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.samples_per_pixel = samples;
    f.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    f.rows_per_strip = 2;
    f.planes.resize(1);
    for (std::uint32_t i = 0; i < width * height * samples; ++i) {
        f.planes[0].push_back(static_cast<std::uint8_t>(i * 7 + i / 13));
    }
    return f;
}

Bytes expected_rgb(const TiffFixture& f) {
    if (f.samples_per_pixel == 3) return f.planes[0];
    Bytes out;
    for (const std::uint8_t v : f.planes[0]) out.insert(out.end(), {v, v, v});
    return out;
}

Bytes le(std::uint64_t v, int bytes) {
    Bytes b;
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

std::uint32_t le32(const Bytes& b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24); }

// The death test limits the child's address space, which the address
// sanitizer's own mappings need.
#if defined(__SANITIZE_ADDRESS__)
#define TIFF_WALK_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIFF_WALK_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef TIFF_WALK_UNDER_ADDRESS_SANITIZER
// The bytes of address space the process has mapped.
std::uint64_t address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Decodes the file with 256 MiB of address space and 20 s of processor
// time to spare, and exits 0 if it fails with this cause.
[[noreturn]] void fail_within_little_room(const std::string& path, const std::string& cause) {
    const rlimit room{address_space() + (256u << 20), RLIM_INFINITY};
    const rlimit time{20, 20};
    if (setrlimit(RLIMIT_AS, &room) != 0 || setrlimit(RLIMIT_CPU, &time) != 0) std::_Exit(2);
    alarm(60);
    RgbImage image;
    const Status st = decode_image(path, image);
    const std::string got = st.ok() ? std::string("decoded") : st.error().joined();
    std::fprintf(stderr, "%s\n", got.c_str());
    std::_Exit(got == "failed to decode image: " + path + ": " + cause ? 0 : 1);
}

// A BigTIFF of 4 KiB on disk and 4 GiB in size whose directory claims 214
// million entries: libtiff refuses a directory of more than 4096, and the
// walk before it must neither set aside nor read what the count claims (4.3
// GB), which the file's size alone would allow.
TEST(TiffDirectoryWalkDeathTest, AHugeEntryCountCostsNothingBeforeItIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const std::string path = dir.file("sparse.tif");
    Bytes b = {'I', 'I', 43, 0, 8, 0, 0, 0};
    for (const Bytes& part : {le(16, 8), le(214'000'000, 8)}) b.insert(b.end(), part.begin(), part.end());
    b.resize(4096, 0);
    testing::write_bytes(path, b);
    ASSERT_EQ(::truncate(path.c_str(), 4ll << 30), 0);
    EXPECT_EXIT(fail_within_little_room(
                    path, "invalid TIFF data: Sanity check on directory count failed, this is probably not a valid "
                          "IFD offset"),
                ::testing::ExitedWithCode(0), "");
}
#endif

// RowsPerStrip of 2 for an image of 8 rows in four strips, stored in each
// integer type libtiff reads it from (the 8-byte ones outside the entry, as
// a classic file must): the walk reads the same value, and the image
// decodes. A negative one fails libtiff's open.
TEST(TiffDirectoryWalk, RowsPerStripIsReadFromEveryTypeLibtiffReadsItFrom) {
    ScratchDir dir;
    const TiffFixture f = strips(16, 8, 1);
    const std::string plain = dir.file("plain.tif");
    testing::write_tiff(plain, f);
    struct Case {
        std::string name;
        std::uint16_t type;
        Bytes value;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"BYTE", TIFF_BYTE, {2}, true},
        {"SBYTE", TIFF_SBYTE, {2}, true},
        {"SHORT", TIFF_SHORT, le(2, 2), true},
        {"SSHORT", TIFF_SSHORT, le(2, 2), true},
        {"LONG", TIFF_LONG, le(2, 4), true},
        {"SLONG", TIFF_SLONG, le(2, 4), true},
        {"LONG8", TIFF_LONG8, le(2, 8), true},
        {"SLONG8", TIFF_SLONG8, le(2, 8), true},
        {"negative SSHORT", TIFF_SSHORT, le(0xFFFE, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClassicTiff t(testing::read_bytes(plain));
        Bytes value = c.value;
        std::uint32_t stored = 0;
        if (value.size() > 4) {
            stored = t.append(value);
        } else {
            value.resize(4, 0);
            stored = le32(value);
        }
        t.set({TIFFTAG_ROWSPERSTRIP, c.type, 1, stored});
        const std::string path = dir.file(c.name + ".tif");
        testing::write_bytes(path, t.file());
        RgbImage image;
        const Status st = decode_image(path, image);
        if (!c.decodes) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().causes.at(0).rfind("invalid TIFF data: ", 0), 0u) << st.error().causes[0];
            continue;
        }
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_TRUE(image.rgb == expected_rgb(f));
    }
}

// The Photometric of a palette image without its colour map, stored in
// each integer type libtiff reads it from, in a classic file (the 8-byte
// types outside the entry) and in a BigTIFF (all in the entry): libtiff
// reads each as palette and then, silently, as grey, so each must fail
// as the BYTE and SHORT forms do. A value that is negative or past 16 bits
// libtiff drops, and the decode fails rather than take a guess.
TEST(TiffDirectoryWalk, PhotometricIsReadFromEveryTypeLibtiffReadsItFrom) {
    ScratchDir dir;
    const std::string no_map = "invalid TIFF data: a palette image without a colour map";
    const std::string dropped = "invalid TIFF data: Incorrect value for \"PhotometricInterpretation\"; tag ignored";
    struct Case {
        std::string name;
        std::uint16_t type;
        unsigned bytes;
        std::uint64_t value;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"BYTE", TIFF_BYTE, 1, PHOTOMETRIC_PALETTE, no_map},
        {"SBYTE", TIFF_SBYTE, 1, PHOTOMETRIC_PALETTE, no_map},
        {"SHORT", TIFF_SHORT, 2, PHOTOMETRIC_PALETTE, no_map},
        {"SSHORT", TIFF_SSHORT, 2, PHOTOMETRIC_PALETTE, no_map},
        {"LONG", TIFF_LONG, 4, PHOTOMETRIC_PALETTE, no_map},
        {"SLONG", TIFF_SLONG, 4, PHOTOMETRIC_PALETTE, no_map},
        {"LONG8", TIFF_LONG8, 8, PHOTOMETRIC_PALETTE, no_map},
        {"SLONG8", TIFF_SLONG8, 8, PHOTOMETRIC_PALETTE, no_map},
        {"negative SSHORT", TIFF_SSHORT, 2, 0xFFFD, dropped},
        {"LONG past 16 bits", TIFF_LONG, 4, 0x10003, dropped},
        {"negative SLONG8", TIFF_SLONG8, 8, ~std::uint64_t{0xFFFC}, dropped},
    };
    for (const bool big : {false, true}) {
        TiffFixture f = strips(8, 2, 1);
        f.photometric = PHOTOMETRIC_PALETTE;
        f.big_tiff = big;
        const std::string plain = dir.file("palette.tif");
        testing::write_tiff(plain, f);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (big ? " in a BigTIFF" : " in a classic file"));
            Bytes b = testing::read_bytes(plain);
            Directory(b).set_value(TIFFTAG_PHOTOMETRIC, c.type, c.value, c.bytes);
            const std::string path = dir.file("case.tif");
            testing::write_bytes(path, b);
            RgbImage image;
            const Status st = decode_image(path, image);
            EXPECT_FALSE(st.ok()) << "decoded";
            if (st.ok()) continue;
            EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause);
            EXPECT_FALSE(image.begun);
        }
    }
}

std::uint64_t peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
}

// Descriptive values libtiff is not given, for they run past the end of the
// file or past what such values may take in all, named over the bytes the
// directory itself and the sample tags' values lie in: only their own reads
// are refused, so the image decodes as without them, within little memory.
// DataType, the older form of SampleFormat, is always given.
TEST(TiffDirectoryWalk, DescriptiveValuesKeptFromLibtiffLeaveTheRestReadable) {
    ScratchDir dir;
    const TiffFixture grey = strips(16, 8, 1);
    const TiffFixture rgb = strips(16, 8, 3);
    // 24 unknown tags of bytes, each naming the same megabyte: one of
    // filler, or one from the header on.
    const auto megabyte_tags = [](ClassicTiff& t, bool from_header) {
        const std::uint32_t filler = t.append(Bytes(1u << 20, 0x55));
        for (std::uint16_t tag = 32000; tag < 32024; ++tag) {
            t.set({tag, TIFF_UNDEFINED, 1u << 20, from_header ? 8 : filler});
        }
    };
    struct Case {
        std::string name;
        const TiffFixture* f;
        std::function<void(ClassicTiff&)> edit;
    };
    const std::vector<Case> cases = {
        {"an unknown tag of 100 MiB from the header on", &grey,
         [](ClassicTiff& t) { t.set({65000, TIFF_UNDEFINED, 100u << 20, 8}); }},
        {"a description of 100 MiB from the directory on", &grey,
         [](ClassicTiff& t) { t.set({TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, 100u << 20, t.directory_offset()}); }},
        {"a description running 10 bytes past the end", &grey,
         [](ClassicTiff& t) {
             t.set({TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, 20, 0});
             t.set({TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, 20, t.end_offset() - 10});
         }},
        {"24 unknown tags of a megabyte over the strips and their lists", &grey,
         [&](ClassicTiff& t) { megabyte_tags(t, true); }},
        {"DataType after 24 megabytes of unknown tags", &rgb,
         [&](ClassicTiff& t) {
             megabyte_tags(t, false);
             t.set({TIFFTAG_DATATYPE, TIFF_SHORT, 3, t.append(Bytes{2, 0, 2, 0, 2, 0})});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir.file("plain.tif");
        testing::write_tiff(plain, *c.f);
        ClassicTiff t(testing::read_bytes(plain));
        c.edit(t);
        const std::string path = dir.file("tags.tif");
        testing::write_bytes(path, t.file());
        RgbImage image;
        const std::uint64_t before = peak_resident_kib();
        const Status st = decode_image(path, image);
        EXPECT_LT(peak_resident_kib() - before, 64u * 1024);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_TRUE(image.rgb == expected_rgb(*c.f));
    }
}

}  // namespace
}  // namespace kestrine
