// JPEG data that lost or garbled part of itself: the decoders must refuse
// every image that libjpeg would complete with made-up samples, and decode a
// file that lacks nothing but its end marker exactly as the whole.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kestrine {
namespace {

using testing::JpegLayout;
using testing::RgbImage;
using testing::ScratchDir;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSide = 48;

// Texture in every block, so that each scan carries data.
Bytes test_pixels() {
    Bytes rgb;
    std::uint32_t s = 7;
    for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
        s = s * 1664525u + 1013904223u;
        const auto x = static_cast<std::uint8_t>(i % kSide * 5);
        rgb.insert(rgb.end(), {x, static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(i / kSide * 5)});
    }
    return rgb;
}

const Bytes kEndMarker = {0xFF, 0xD9};

// The first `n` bytes, then an end-of-image marker.
Bytes cut_and_close(const Bytes& whole, std::size_t n) {
    Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    b.insert(b.end(), kEndMarker.begin(), kEndMarker.end());
    return b;
}

// Where each marker of this code begins (entropy-coded data escapes every
// 0xFF, so the pair never occurs inside it).
std::vector<std::size_t> markers(const Bytes& b, std::uint8_t code) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == code) at.push_back(i);
    }
    if (at.empty()) std::abort();
    return at;
}

constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kRestart0 = 0xD0;

Bytes without_end_marker(const Bytes& b) { return Bytes(b.begin(), b.end() - 2); }

struct DamageCase {
    std::string name;
    JpegLayout layout;
    std::function<Bytes(const Bytes&)> damage;
    bool decodes;  // then exactly as the undamaged file
    std::string cause = {};  // when set, the whole cause of the failure
};

Bytes stray_bytes_before_end(const Bytes& b) {
    Bytes d(b.begin(), b.end() - 2);
    d.insert(d.end(), {0x12, 0x34, 0x56});
    d.insert(d.end(), kEndMarker.begin(), kEndMarker.end());
    return d;
}

const std::string kArithmeticCut = "invalid JPEG data: the data ends before the last rows of a scan";

std::vector<DamageCase> damage_cases() {
    const JpegLayout baseline;
    const JpegLayout progressive{.progressive = true};
    const JpegLayout restarts{.restart_every_row = true};
    const JpegLayout per_component{.scan_per_component = true};
    const JpegLayout arithmetic{.arithmetic = true};
    const JpegLayout arithmetic_progressive{.progressive = true, .arithmetic = true};
    const JpegLayout arithmetic_restarts{.arithmetic = true, .restart_every_row = true};
    const auto three_quarters = [](const Bytes& b) { return cut_and_close(b, b.size() * 3 / 4); };
    return {
        // Cut before the first scan: no image at all.
        {"cut inside the header", baseline,
         [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(markers(b, kStartOfScan).front() - 20)); },
         false, "invalid JPEG data: Premature end of JPEG file"},
        // Stray bytes after a scan mean that the decoder and the data went
        // out of step, before the end marker as before a restart marker.
        {"baseline with stray bytes before its end marker", baseline, stray_bytes_before_end, false},
        {"progressive with stray bytes before its end marker", progressive, stray_bytes_before_end, false},
        {"stray bytes before a restart marker", restarts,
         [](const Bytes& b) {
             Bytes d = b;
             const auto at = d.begin() + static_cast<std::ptrdiff_t>(markers(d, kRestart0).back());
             d.insert(at, {0x12, 0x34, 0x56});
             return d;
         },
         false},
        // Every scanline is there; only the end marker is missing.
        {"baseline without its end marker", baseline, without_end_marker, true},
        {"progressive without its end marker", progressive, without_end_marker, true},
        {"baseline cut and closed with an end marker", baseline, three_quarters, false},
        {"baseline cut without an end marker",
         baseline, [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() * 3 / 4)); },
         false},
        {"restart intervals cut and closed", restarts, three_quarters, false},
        {"a restart marker out of sequence", restarts,
         [](const Bytes& b) {
             Bytes d = b;
             d[markers(d, kRestart0).back() + 1] = 0xD5;  // RST0 becomes RST5
             return d;
         },
         false},
        {"progressive cut inside a scan and closed", progressive, three_quarters, false},
        // Cut cleanly between scans: no byte is short, but scans never came.
        {"progressive without its last scan", progressive,
         [](const Bytes& b) { return cut_and_close(b, markers(b, kStartOfScan).back()); }, false},
        {"progressive with only its first scan", progressive,
         [](const Bytes& b) { return cut_and_close(b, markers(b, kStartOfScan).at(1)); }, false},
        {"one scan per colour, the last one missing", per_component,
         [](const Bytes& b) { return cut_and_close(b, markers(b, kStartOfScan).back()); }, false},
        // An arithmetic decoder fills a short scan with zeros silently, so a
        // file that ends without its marker cannot be told from a cut one.
        {"arithmetic coding without its end marker", arithmetic, without_end_marker, false},
        // It reads an end marker as more zeros too. Its data may end anywhere
        // in the scan's last row of blocks (stripped zeros), but no earlier.
        {"arithmetic coding cut and closed", arithmetic,
         [](const Bytes& b) { return cut_and_close(b, b.size() / 2); }, false, kArithmeticCut},
        {"arithmetic progressive, its last scan cut and closed", arithmetic_progressive,
         [](const Bytes& b) {
             const std::size_t last = markers(b, kStartOfScan).back();
             return cut_and_close(b, last + (b.size() - last) / 2);
         },
         false, kArithmeticCut},
        // Each interval ends in a marker that the decoder meets in the middle
        // of the scan.
        {"arithmetic coding with restart intervals", arithmetic_restarts, [](const Bytes& b) { return b; },
         true},
    };
}

TEST(JpegDamage, PaddedImagesFailAndAMissingEndMarkerDoesNot) {
    ScratchDir dir;
    const Bytes pixels = test_pixels();
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes whole = testing::jpeg_bytes(kSide, kSide, pixels, c.layout);
        const std::string whole_path = dir.file("whole.jpg");
        testing::write_bytes(whole_path, whole);
        RgbImage intact;
        Status st = decode_image(whole_path, intact);
        ASSERT_TRUE(st.ok()) << st.error().joined();

        const std::string path = dir.file("damaged.jpg");
        testing::write_bytes(path, c.damage(whole));
        RgbImage image;
        st = decode_image(path, image);
        if (c.decodes) {
            EXPECT_TRUE(st.ok()) << st.error().joined();
            if (!st.ok()) continue;
            EXPECT_EQ(image.width, intact.width);
            EXPECT_EQ(image.height, intact.height);
            EXPECT_TRUE(image.rgb == intact.rgb);
            continue;
        }
        EXPECT_FALSE(st.ok()) << "decoded";
        if (st.ok()) continue;
        EXPECT_EQ(st.error().message, "failed to decode image: " + path);
        ASSERT_EQ(st.error().causes.size(), 1u);
        EXPECT_EQ(st.error().causes[0].rfind("invalid JPEG data: ", 0), 0u) << st.error().causes[0];
        if (!c.cause.empty()) {
            EXPECT_EQ(st.error().causes[0], c.cause);
        }
    }
}

// A grey JPEG of these pixels sent in the given scans.
Bytes grey_jpeg(const Bytes& grey, const std::vector<jpeg_scan_info>& scans, bool arithmetic,
                std::uint32_t width = kSide, std::uint32_t height = kSide) {
    return testing::encode_jpeg(width, height, 1, JCS_GRAYSCALE, grey, [&](jpeg_compress_struct& cinfo) {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
        cinfo.arith_code = arithmetic ? TRUE : FALSE;
    });
}

// Every coefficient in a first scan of its own bits from `al` down, then in
// one refinement scan per lower bit: 1 + al DC scans and 63 x (1 + al) AC
// scans.
std::vector<jpeg_scan_info> every_coefficient_alone(int al) {
    std::vector<jpeg_scan_info> scans;
    for (int a = al; a >= 0; --a) scans.push_back({1, {0, 0, 0, 0}, 0, 0, a == al ? 0 : a + 1, a});
    for (int k = 1; k < DCTSIZE2; ++k) {
        for (int a = al; a >= 0; --a) scans.push_back({1, {0, 0, 0, 0}, k, k, a == al ? 0 : a + 1, a});
    }
    return scans;
}

Bytes grey_pixels() {
    Bytes grey;
    const Bytes rgb = test_pixels();
    for (std::size_t i = 0; i < rgb.size(); i += 3) grey.push_back(rgb[i + 1]);
    return grey;
}

// A file of thousands of scans costs a pass over its blocks for each; a file
// with more scans than an encoder writes is refused before they are read.
TEST(JpegDamage, MoreScansThanAnEncoderWritesFail) {
    ScratchDir dir;
    const Bytes grey = grey_pixels();
    struct Case {
        int al;
        bool decodes;
    };
    for (const Case c : {Case{3, true}, Case{4, false}}) {
        const std::vector<jpeg_scan_info> scans = every_coefficient_alone(c.al);
        SCOPED_TRACE(std::to_string(scans.size()) + " scans");
        const std::string path = dir.file("scans.jpg");
        testing::write_bytes(path, grey_jpeg(grey, scans, false));
        RgbImage image;
        const Status st = decode_image(path, image);
        if (c.decodes) {
            EXPECT_TRUE(st.ok()) << st.error().joined();
            EXPECT_EQ(image.height, kSide);
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(),
                  "failed to decode image: " + path + ": invalid JPEG data: more scans than any encoder writes");
        EXPECT_FALSE(image.begun);
    }
}

// Without successive approximation each coefficient comes in one scan; when
// the last is lost, its coefficients never had a first scan, however few.
TEST(JpegDamage, AProgressiveFileMissingItsLastCoefficientScanFails) {
    ScratchDir dir;
    const Bytes grey = grey_pixels();
    struct Case {
        std::string name;
        std::vector<jpeg_scan_info> scans;
    };
    const std::vector<Case> cases = {
        {"coefficients 10 to 63 missing",
         {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 9, 0, 0}, {1, {0, 0, 0, 0}, 10, 63, 0, 0}}},
        {"coefficient 63 alone missing",
         {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 62, 0, 0}, {1, {0, 0, 0, 0}, 63, 63, 0, 0}}},
    };
    for (const Case& c : cases) {
        for (const bool arithmetic : {false, true}) {
            SCOPED_TRACE(c.name + (arithmetic ? ", arithmetic" : ", Huffman"));
            const Bytes whole = grey_jpeg(grey, c.scans, arithmetic);
            const std::string path = dir.file("missing-scan.jpg");
            testing::write_bytes(path, cut_and_close(whole, markers(whole, kStartOfScan).back()));
            RgbImage image;
            const Status st = decode_image(path, image);
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().joined(), "failed to decode image: " + path +
                                               ": invalid JPEG data: scans are missing for part of the image");
            EXPECT_FALSE(image.begun);
        }
    }
}

// A Huffman decoder reads ahead of the codes it needs and may meet the end
// marker rows before the last when they take only a few bits each; that is
// no sign of damage.
TEST(JpegDamage, ANarrowFlatImageDecodes) {
    ScratchDir dir;
    constexpr std::uint32_t kWidth = 8;
    constexpr std::uint32_t kHeight = 256;
    const std::string path = dir.file("narrow.jpg");
    const std::vector<jpeg_scan_info> one_scan = {{1, {0, 0, 0, 0}, 0, 63, 0, 0}};
    testing::write_bytes(path, grey_jpeg(Bytes(kWidth * kHeight, 90), one_scan, false, kWidth, kHeight));
    RgbImage image;
    const Status st = decode_image(path, image);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    EXPECT_EQ(image.height, kHeight);
}

// A JPEG-compressed TIFF strip ended early by an end marker in the middle of
// its data; the strip keeps its stored length, so only libjpeg notices.
TEST(JpegDamage, AShortJpegStripInATiffFails) {
    ScratchDir dir;
    testing::TiffFixture f;
    f.width = kSide;
    f.height = kSide;
    f.samples_per_pixel = 3;
    f.photometric = PHOTOMETRIC_RGB;
    f.compression = COMPRESSION_JPEG;
    f.rows_per_strip = kSide;
    f.planes = {test_pixels()};
    const std::string whole = dir.file("whole.tif");
    testing::write_tiff(whole, f);
    RgbImage intact;
    Status st = decode_image(whole, intact);
    ASSERT_TRUE(st.ok()) << st.error().joined();

    Bytes bytes = testing::read_bytes(whole);
    const std::size_t scan = markers(bytes, kStartOfScan).back();
    const std::size_t end = markers(bytes, kEndMarker[1]).back();
    std::copy(kEndMarker.begin(), kEndMarker.end(), bytes.begin() + static_cast<std::ptrdiff_t>((scan + end) / 2));
    const std::string path = dir.file("short-strip.tif");
    testing::write_bytes(path, bytes);
    RgbImage image;
    st = decode_image(path, image);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "failed to decode image: " + path);
    ASSERT_EQ(st.error().causes.size(), 1u);
    EXPECT_EQ(st.error().causes[0], "invalid TIFF data: Corrupt JPEG data: premature end of data segment");
}

}  // namespace
}  // namespace kestrine
