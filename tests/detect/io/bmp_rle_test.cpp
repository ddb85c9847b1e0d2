// BMP run-length data: every code of the stream decodes, and a stream that
// reaches past its row or the image, leaves pixels out, or ends before its
// end-of-bitmap code, fails. Memory follows the data read, not the size the
// header claims.
#include "detect/io/bmp_builder.hpp"
#include "detect/io/image_bmp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kestrine {
namespace {

using testing::BmpFile;
using testing::RgbImage;
using testing::ScratchDir;

using Bytes = std::vector<std::uint8_t>;

// A run-length file of 16 palette entries; 6 x 3 pixels unless given.
BmpFile rle(unsigned bits, Bytes stream, std::int32_t width = 6, std::int32_t height = 3) {
    // The header stays the 40-byte default and colours_used stays 0, so only the pixel data offset
    // tells where the 16 entries end. Compression 1 is the 8-bit run-length form and 2 the 4-bit
    // one. A test that needs a pairing this choice excludes changes the returned file.
    return {.width = width,
            .height = height,
            .bits = static_cast<std::uint16_t>(bits),
            .compression = bits == 8 ? 1u : 2u,
            .palette = testing::test_palette(16),
            .pixels = std::move(stream)};
}

// Palette indices of the rows, top row first, one hex digit a pixel.
Bytes rows_rgb(const std::vector<std::string>& rows) {
    // The rows are strung together without a break, so their order must be that of the decoded
    // image. "3F344" gives the indices 3, 15, 3, 4, 4, and entry 15 is (15, 240, 7) in RGB.
    std::vector<unsigned> indices;
    for (const std::string& r : rows) {
        for (const char c : r) indices.push_back(static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16)));
    }
    return testing::test_palette_rgb(indices);
}

// A stream holds its rows from the bottom up, so the expected strings stand in the opposite order.
// In the first case 3, 1, 3, 2 is the bottom row "111222", the pair 0, 0 moves up, 6, 3 is
// "333333", and 2, 4, 4, 5 is the top row "445555" closed by 0, 1.
TEST(BmpRunLength, EveryCodeDecodes) {
    struct Case {
        std::string name;
        BmpFile file;
        std::vector<std::string> rows;  // top row first
    };
    const std::vector<Case> cases = {
        {"runs ended by end of line, the last row by end of bitmap",
         rle(8, {3, 1, 3, 2, 0, 0, 6, 3, 0, 0, 2, 4, 4, 5, 0, 1}),
         {"445555", "333333", "111222"}},
        {"every row ended by end of line, then end of bitmap",
         rle(8, {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0, 0, 1}),
         {"333333", "222222", "111111"}},
        {"an absolute block of odd length, padded to an even byte count",
         rle(8, {0, 3, 1, 2, 3, 0, 3, 4, 0, 1}, 6, 1),
         {"123444"}},
        {"an absolute block of even length",
         rle(8, {0, 6, 9, 8, 7, 6, 5, 4, 0, 1}, 6, 1),
         {"987654"}},
        {"deltas that skip no pixel: over the row's padding, and nowhere",
         rle(8, {6, 1, 0, 2, 1, 0, 0, 2, 0, 0, 0, 0, 6, 2, 0, 1}, 6, 2),
         {"222222", "111111"}},
        // As ImageMagick writes them: the row's padding to 4 bytes is
        // encoded as pixels too, and dropped.
        {"a run over the row's padding",
         rle(8, {8, 7, 0, 0, 6, 1, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 1}),
         {"123456", "111111", "777777"}},
        {"4 bits: a run alternates the byte's nibbles",
         rle(4, {5, 0x12, 0, 0, 3, 0x3F, 2, 0x44, 0, 1}, 5, 2),
         {"3F344", "12121"}},
        {"4 bits: an absolute block of odd length, padded",
         rle(4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 3, 0xAB, 0xC0, 2, 0xDD, 0, 1}, 5, 2),
         {"ABCDD", "12345"}},
        {"4 bits: a run over the row's padding",
         rle(4, {8, 0x9A, 0, 1}, 5, 1),
         {"9A9A9"}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbImage image;
        const Status st = testing::decode_bmp_bytes(dir, c.file.bytes(), image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        // The header fields are signed and the decoded sizes are not; the heights in these cases
        // are positive, so the casts keep their values.
        EXPECT_EQ(image.width, static_cast<std::uint64_t>(c.file.width));
        EXPECT_EQ(image.height, static_cast<std::uint64_t>(c.file.height));
        EXPECT_EQ(image.rgb, rows_rgb(c.rows));
    }
}

// Rows wider than 64 KiB of indices: runs and absolute blocks of lengths
// that vary over 1-255 pixels, so that the places where the indices are cut
// into blocks, inside a row and between rows, fall inside them.
TEST(BmpRunLength, WideRowsDecodeAcrossTheirBlocks) {
    // More than 65536 indices in a row at either depth, so a block of 64 KiB of indices ends
    // before its row does.
    constexpr unsigned kWidth = 70000;
    constexpr unsigned kHeight = 3;
    ScratchDir dir;
    for (const unsigned bits : {8u, 4u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // A fixed seed for each depth makes the stream the same in every run, so a failure can be
        // repeated.
        std::uint32_t state = bits;
        const auto random_below = [&](unsigned n) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The low bits
            // of such a sequence repeat after short periods, so the result is taken from the upper
            // 16.
            state = state * 1103515245u + 12345u;
            return (state >> 16) % n;
        };
        const auto push = [](Bytes& to, unsigned byte) { to.push_back(static_cast<std::uint8_t>(byte)); };
        Bytes stream;
        std::vector<unsigned> indices;  // the top row first
        for (unsigned y = 0; y < kHeight; ++y) {
            std::vector<unsigned> row;
            // Runs and absolute blocks take turns. The continue below still goes through the
            // loop's own step, so the turn passes on after a run as well.
            for (bool run = true; row.size() < kWidth; run = !run) {
                const unsigned left = kWidth - static_cast<unsigned>(row.size());
                // The count lies in 1 to 255 and so fits its byte; the limit of what is left makes
                // the row end at exactly kWidth pixels.
                const unsigned count = std::min(left, 1 + random_below(255));
                // After a zero byte the values 0, 1 and 2 are the codes for end of line, end of
                // bitmap and delta, so an absolute block cannot hold fewer than 3 pixels. Such a
                // short piece is written as a run instead.
                if (run || count < 3) {
                    // At 4 bits a run alternates two indices.
                    const unsigned even = random_below(16);
                    const unsigned odd = bits == 8 ? even : random_below(16);
                    push(stream, count);
                    // The first pixel of a 4-bit run takes the high nibble: even 9 and odd 10 give
                    // 0x9A, which decodes as 9, A, 9 and so on. At 8 bits the byte is the index
                    // itself.
                    push(stream, bits == 8 ? even : even << 4 | odd);
                    for (unsigned i = 0; i < count; ++i) row.push_back(i % 2 == 0 ? even : odd);
                    continue;
                }
                push(stream, 0);
                push(stream, count);
                Bytes stored;
                for (unsigned i = 0; i < count; ++i) {
                    const unsigned index = random_below(16);
                    row.push_back(index);
                    // At 4 bits an even pixel opens a new byte with its high nibble and the next
                    // one fills the low nibble. Five pixels take 3 bytes, the last with a low
                    // nibble of 0 that is no pixel.
                    if (bits == 8) push(stored, index);
                    else if (i % 2 == 0) push(stored, index << 4);
                    else stored.back() |= static_cast<std::uint8_t>(index);
                }
                // Absolute data is padded to an even number of bytes, not pixels: 5 pixels at 4
                // bits are 3 bytes and one of padding. Without it the next code would be read one
                // byte off.
                if (stored.size() % 2 != 0) stored.push_back(0);
                stream.insert(stream.end(), stored.begin(), stored.end());
            }
            push(stream, 0);
            push(stream, 0);
            // The stream goes from the bottom row up while the expected image starts at the top,
            // so each later row goes in front of those before it.
            indices.insert(indices.begin(), row.begin(), row.end());
        }
        push(stream, 0);
        push(stream, 1);
        RgbImage image;
        const Status st = testing::decode_bmp_bytes(dir, rle(bits, stream, kWidth, kHeight).bytes(), image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        EXPECT_EQ(image.width, kWidth);
        EXPECT_EQ(image.height, kHeight);
        // The images are 70000 * 3 * 3 = 630000 bytes, compared as one truth value: a failure says
        // that they differ, not where.
        EXPECT_TRUE(image.rgb == testing::test_palette_rgb(indices));
    }
}

TEST(BmpRunLength, StreamsThatLeaveTheirRowOrEndEarlyFail) {
    struct Case {
        std::string name;
        BmpFile file;
        std::string cause;  // after "invalid BMP data: "
    };
    // Padding to 4 bytes still counts as part of the row: 6 pixels at 8 bits and 5 pixels at 4
    // bits both have room for 8, so a run of 8 passes and one of 9 fails.
    const std::string past_row = "a run reaches past the end of its row";
    const std::string ends = "the run-length data ends before its end-of-bitmap code";
    // Unless a case shortens the palette, it has 16 entries and index 16 is the first one missing.
    const std::string stray = "a pixel refers to a colour missing from the palette";
    std::vector<Case> cases = {
        {"a run past the row's padding", rle(8, {9, 1, 0, 1}), past_row},
        {"a run past the padding after another", rle(8, {6, 1, 3, 1, 0, 1}), past_row},
        {"an absolute block past the row's padding", rle(8, {0, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1}), past_row},
        {"4 bits: a run past the row's padding", rle(4, {9, 0x11, 0, 1}, 5, 1), past_row},
        {"a delta past the row", rle(8, {0, 2, 9, 0, 0, 1}), "a delta reaches past the image"},
        {"a delta past the last row", rle(8, {0, 2, 0, 3, 0, 1}), "a delta reaches past the image"},
        // Pixels the stream leaves out are not in the file.
        {"a delta over pixels of its row", rle(8, {1, 1, 0, 2, 2, 0, 3, 1, 0, 1}, 6, 1), "a delta leaves pixels out"},
        {"a delta to the next row", rle(8, {6, 1, 0, 2, 0, 1, 6, 1, 0, 1}, 6, 2), "a delta leaves pixels out"},
        {"a delta from the padding to the next row", rle(8, {8, 1, 0, 2, 0, 1, 6, 1, 0, 1}, 6, 2),
         "a delta leaves pixels out"},
        {"an end of line before the row is full", rle(8, {2, 5, 0, 0, 6, 6, 0, 1}, 6, 2),
         "an end of line leaves pixels of its row out"},
        {"an end of bitmap before the last row", rle(8, {6, 5, 0, 1}, 6, 2), "the end of bitmap leaves pixels out"},
        {"an end of bitmap before the last row's end", rle(8, {6, 5, 0, 0, 5, 5, 0, 1}, 6, 2),
         "the end of bitmap leaves pixels out"},
        {"a lone end of bitmap", rle(8, {0, 1}), "the end of bitmap leaves pixels out"},
        {"a run after the last row", rle(8, {6, 1, 0, 0, 6, 1, 0, 0, 6, 1, 0, 0, 1, 1, 0, 1}),
         "a run lies past the last row"},
        {"an end of line after the last row", rle(8, {6, 1, 0, 0, 6, 1, 0, 0, 6, 1, 0, 0, 0, 0, 0, 1}),
         "an end of line lies past the last row"},
        {"no end of bitmap", rle(8, {6, 1, 0, 0}), ends},
        {"no data at all", rle(8, {}), ends},
        {"an absolute block cut short", rle(8, {0, 4, 1, 2}), ends},
        {"an absolute block without its padding", rle(8, {0, 3, 1, 2, 3}), ends},
        {"a delta cut short", rle(8, {0, 2, 1}), ends},
        {"a run of an index beyond the palette", rle(8, {1, 16, 0, 1}), stray},
        {"an absolute block with an index beyond the palette", rle(8, {0, 3, 1, 2, 16, 0, 0, 1}), stray},
        {"4 bits: the second nibble of a run beyond the palette",
         [] {
             // The byte 0x12 alternates the indices 1 and 2. With two entries left, index 1 is
             // still in the palette and 2 is not, so a check of the first nibble alone would miss
             // it.
             BmpFile f = rle(4, {2, 0x12, 0, 1}, 5, 1);
             f.palette.resize(2);
             return f;
         }(),
         stray},
        {"stored top down",
         [] {
             // The stream is otherwise not what is tested here: the negative height must be
             // refused before its missing rows are noticed.
             BmpFile f = rle(8, {6, 1, 0, 1});
             f.height = -3;
             return f;
         }(),
         "run-length data stored top down"},
        {"8-bit run lengths at 4 bits",
         [] {
             // The helper pairs 4 bits with compression 2, so the mismatch has to be set
             // afterwards.
             BmpFile f = rle(4, {6, 1, 0, 1});
             f.compression = 1;
             return f;
         }(),
         "run-length compression 1 at 4 bits"},
    };
    // A whole stream, cut before its end-of-bitmap code at every byte.
    const Bytes whole = {3, 1, 0, 3, 1, 2, 3, 0, 0, 0, 6, 2, 0, 0, 2, 3, 0, 4, 4, 5, 6, 7, 0, 1};
    // The cuts run from 0 to 23 of the 24 bytes. After 22 bytes all 18 pixels are there, and after
    // 23 the first byte of the final code too, yet both must fail, since full rows do not stand in
    // for the end-of-bitmap code.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        cases.push_back({"cut after " + std::to_string(n) + " bytes", rle(8, Bytes(whole.begin(), whole.begin() + n)),
                         ends});
    }
    ScratchDir dir;
    RgbImage whole_image;
    // The uncut stream must decode, or the cut ones could fail for some other reason than the cut.
    const Status whole_st = testing::decode_bmp_bytes(dir, rle(8, whole).bytes(), whole_image);
    ASSERT_TRUE(whole_st.ok()) << whole_st.error().joined();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbImage image;
        // The path is part of the expected message, so the file is written here rather than
        // through decode_bmp_bytes.
        const std::string path = dir.file("damaged.bmp");
        testing::write_bytes(path, c.file.bytes());
        const Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": invalid BMP data: " + c.cause);
        // This holds even where whole rows precede the fault, so the stream has to be checked to
        // its end before the image is begun.
        EXPECT_FALSE(image.begun);
    }
}

// Rows that go nowhere: the sink's own memory is not what is measured.
struct DiscardRows final : RgbRowSink {
    void begin(std::uint64_t, std::uint64_t) override {}
    void row(const std::uint8_t*) override {}
};

// A header that claims 11000 x 11000 pixels (121 MB of palette indices, as
// much as the size limit lets through), or one row of 2^27 pixels (134 MB),
// costs only what its data reaches: in a process that may take 64 MiB more
// than it holds, a short stream fails for what it is, and one that does
// reach every row fails for want of memory, as that photo's failure.
TEST(BmpRunLength, MemoryFollowsTheDataNotTheHeader) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    constexpr std::int32_t kSide = 11000;
    struct Case {
        std::string name;
        std::int32_t width;
        std::int32_t height;
        Bytes stream;
        // The whole message, without the path in front, since these files go through
        // decode_bmp_with and not decode_image.
        std::string message;
    };
    const auto rows_of_runs = [](int rows) {
        Bytes stream;
        for (int y = 0; y < rows; ++y) {
            // The step has to divide kSide, or the last run would overshoot the row. Here 44 runs
            // of 250 make 11000 pixels, which with the end of line take 90 bytes a row.
            for (int x = 0; x < kSide; x += 250) stream.insert(stream.end(), {250, 1});
            stream.insert(stream.end(), {0, 0});
        }
        return stream;
    };
    // About 990 kB of stream that unfolds to 121 million indices, well over the 64 MiB allowed.
    Bytes every_row = rows_of_runs(kSide);
    every_row.insert(every_row.end(), {0, 1});
    // The third row gets 250 pixels and no end, so the data stops at 22250 pixels of the 121
    // million claimed.
    Bytes few_rows = rows_of_runs(2);
    few_rows.insert(few_rows.end(), {250, 3});
    const std::string ends = "invalid BMP data: the run-length data ends before its end-of-bitmap code";
    const std::vector<Case> cases = {
        {"two rows and a run, then the data ends", kSide, kSide, few_rows, ends},
        {"runs in every row", kSide, kSide, every_row, "not enough memory to decode the image"},
        {"one run in a row of 2^27 pixels, then the data ends", std::int32_t{1} << 27, 1, {255, 1}, ends},
    };
    // This style starts the test program anew for the child instead of only forking, so the memory
    // measured there is not swollen by what earlier tests left in this process. The child runs
    // this test from its start and writes its own file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("claims.bmp");
        testing::write_bytes(path, rle(8, c.stream, c.width, c.height).bytes());
        // Runs only in the child, as the lowered limit would hold for the rest of the process.
        // Exit code 0 means the expected failure, 1 any other result, and 2 that the setup did not
        // work.
        const auto decode_in_little_memory = [&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            long vm_kib = 0;
            FILE* status = std::fopen("/proc/self/status", "r");
            char line[256];
            while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
                // Lines that do not match leave vm_kib as it is, so it stays 0 if the field is not
                // found, which counts as a failed setup below.
                std::sscanf(line, "VmSize: %ld kB", &vm_kib);
            }
            if (status != nullptr) std::fclose(status);
            // The limit is on address space, so it starts from what is already mapped: 20000 kB in
            // use gives 20480000 + 67108864 = 87588864 bytes.
            const rlim_t limit = static_cast<rlim_t>(vm_kib) * 1024 + (rlim_t{64} << 20);
            const rlimit lim{limit, limit};
            // The file is opened and the status read before this point, so that neither has to
            // allocate under the limit.
            if (fd < 0 || vm_kib == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(2);
            DiscardRows sink;
            const Status st = decode_bmp_with(fd, sink, {});
            // The parent sees only the exit code; this text is what it can show when the code is
            // not 0.
            std::fprintf(stderr, "%s\n", st.ok() ? "ok" : st.error().joined().c_str());
            std::_Exit(!st.ok() && st.error().joined() == c.message ? 0 : 1);
        };
        // The empty pattern accepts any output, because the message has already been compared in
        // the child.
        EXPECT_EXIT(decode_in_little_memory(), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace kestrine
