// JPEG data that lost or garbled part of itself: the decoders must refuse
// every image that libjpeg would complete with made-up samples, and decode a
// file that lacks nothing but its end marker exactly as the whole. A file
// that ends with its own end marker is whole, and decodes as libjpeg's own
// programs show it.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <functional>
#include <new>
#include <optional>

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

// The RGB rows libjpeg gives for these bytes with its default settings, as
// its own viewer takes them; none when it stops with an error.
std::optional<Bytes> libjpeg_rgb(const Bytes& file) {
    struct Errors {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    } errors{};
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); };
    errors.mgr.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&cinfo);
    Bytes rgb;
    Bytes row;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (std::size_t x = 0; x < cinfo.output_width; ++x) {
            for (int c = 0; c < 3; ++c) rgb.push_back(row[x * cinfo.output_components + (cinfo.output_components == 3 ? c : 0)]);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kRestart0 = 0xD0;

Bytes without_end_marker(const Bytes& b) { return Bytes(b.begin(), b.end() - 2); }

enum class Outcome {
    fails,
    decodes_as_whole,    // exactly as the undamaged file
    decodes_as_libjpeg,  // a file that cannot be told from a whole one
};

struct DamageCase {
    std::string name;
    JpegLayout layout;
    std::function<Bytes(const Bytes&)> damage;
    Outcome outcome;
    std::string cause = {};  // when set, the whole cause of the failure
};

Bytes stray_bytes_before_end(const Bytes& b) {
    Bytes d(b.begin(), b.end() - 2);
    d.insert(d.end(), {0x12, 0x34, 0x56});
    d.insert(d.end(), kEndMarker.begin(), kEndMarker.end());
    return d;
}

const std::string kScansMissing = "invalid JPEG data: scans are missing for part of the image";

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
         Outcome::fails, "invalid JPEG data: Premature end of JPEG file"},
        // Stray bytes after a scan mean that the decoder and the data went
        // out of step, before the end marker as before a restart marker.
        {"baseline with stray bytes before its end marker", baseline, stray_bytes_before_end, Outcome::fails},
        {"progressive with stray bytes before its end marker", progressive, stray_bytes_before_end, Outcome::fails},
        {"stray bytes before a restart marker", restarts,
         [](const Bytes& b) {
             Bytes d = b;
             const auto at = d.begin() + static_cast<std::ptrdiff_t>(markers(d, kRestart0).back());
             d.insert(at, {0x12, 0x34, 0x56});
             return d;
         },
         Outcome::fails},
        // Every scanline is there; only the end marker is missing.
        {"baseline without its end marker", baseline, without_end_marker, Outcome::decodes_as_whole},
        {"progressive without its end marker", progressive, without_end_marker, Outcome::decodes_as_whole},
        {"baseline cut and closed with an end marker", baseline, three_quarters, Outcome::fails},
        {"baseline cut without an end marker",
         baseline, [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() * 3 / 4)); },
         Outcome::fails},
        {"restart intervals cut and closed", restarts, three_quarters, Outcome::fails},
        {"a restart marker out of sequence", restarts,
         [](const Bytes& b) {
             Bytes d = b;
             d[markers(d, kRestart0).back() + 1] = 0xD5;  // RST0 becomes RST5
             return d;
         },
         Outcome::fails},
        {"progressive cut inside a scan and closed", progressive, three_quarters, Outcome::fails},
        // Cut cleanly between scans and closed: an encoder may leave the
        // bits of those scans unsent, so the file is read as it ends. Cut
        // without the marker, the scans are missing.
        {"progressive without its last scan, closed", progressive,
         [](const Bytes& b) { return cut_and_close(b, markers(b, kStartOfScan).back()); },
         Outcome::decodes_as_libjpeg},
        {"progressive with only its first scan, closed", progressive,
         [](const Bytes& b) { return cut_and_close(b, markers(b, kStartOfScan).at(1)); },
         Outcome::decodes_as_libjpeg},
        {"progressive without its last scan or its end marker", progressive,
         [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(markers(b, kStartOfScan).back())); },
         Outcome::fails, kScansMissing},
        // No encoder leaves a colour out altogether.
        {"one scan per colour, the last one missing", per_component,
         [](const Bytes& b) { return cut_and_close(b, markers(b, kStartOfScan).back()); }, Outcome::fails,
         kScansMissing},
        // An arithmetic decoder fills a short scan with zeros silently, so a
        // file that ends without its marker cannot be told from a cut one.
        {"arithmetic coding without its end marker", arithmetic, without_end_marker, Outcome::fails},
        // It reads an end marker as more zeros too, as its encoder meant
        // when it dropped the zero bytes that end a scan, which hold whole
        // rows where they are flat: a file cut and closed is read as it ends.
        {"arithmetic coding cut and closed", arithmetic,
         [](const Bytes& b) { return cut_and_close(b, b.size() / 2); }, Outcome::decodes_as_libjpeg},
        {"arithmetic progressive, its last scan cut and closed", arithmetic_progressive,
         [](const Bytes& b) {
             const std::size_t last = markers(b, kStartOfScan).back();
             return cut_and_close(b, last + (b.size() - last) / 2);
         },
         Outcome::decodes_as_libjpeg},
        // Each interval ends in a marker that the decoder meets in the middle
        // of the scan.
        {"arithmetic coding with restart intervals", arithmetic_restarts, [](const Bytes& b) { return b; },
         Outcome::decodes_as_whole},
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
        const Bytes damaged = c.damage(whole);
        RgbImage image;
        st = decode_image(path, image);
        if (c.outcome != Outcome::fails) {
            EXPECT_TRUE(st.ok()) << st.error().joined();
            if (!st.ok()) continue;
            EXPECT_EQ(image.width, intact.width);
            EXPECT_EQ(image.height, intact.height);
            if (c.outcome == Outcome::decodes_as_whole) {
                EXPECT_TRUE(image.rgb == intact.rgb);
            } else {
                EXPECT_TRUE(image.rgb == libjpeg_rgb(damaged));
            }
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

// Each AC coefficient of `component` in a first scan of its own bits from
// `al` down, then in one refinement scan per lower bit: 63 x (1 + al) scans.
std::vector<jpeg_scan_info> coefficients_alone(int component, int al) {
    std::vector<jpeg_scan_info> scans;
    for (int k = 1; k < DCTSIZE2; ++k) {
        for (int a = al; a >= 0; --a) scans.push_back({1, {component, 0, 0, 0}, k, k, a == al ? 0 : a + 1, a});
    }
    return scans;
}

// The DC of `component` alone, its bits from `al` down: 1 + al scans.
std::vector<jpeg_scan_info> dc_alone(int component, int al) {
    std::vector<jpeg_scan_info> scans;
    for (int a = al; a >= 0; --a) scans.push_back({1, {component, 0, 0, 0}, 0, 0, a == al ? 0 : a + 1, a});
    return scans;
}

std::vector<jpeg_scan_info> joined(std::initializer_list<std::vector<jpeg_scan_info>> parts) {
    std::vector<jpeg_scan_info> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes grey_pixels() {
    Bytes grey;
    const Bytes rgb = test_pixels();
    for (std::size_t i = 0; i < rgb.size(); i += 3) grey.push_back(rgb[i + 1]);
    return grey;
}

// A file with more scans than an encoder writes is refused before they are
// read, however little each costs. Here the scans are those of the two
// colour components, at a sixteenth of the brightness's resolution: 257
// such scans pass over the image's blocks fewer times than the scans of a
// frame may, and the count alone refuses the file.
TEST(JpegDamage, MoreScansThanAnEncoderWritesFail) {
    ScratchDir dir;
    struct Case {
        int colour_dc_al;  // the DC of each colour component in 1 + this many scans
        bool decodes;
    };
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        const std::vector<jpeg_scan_info> scans =
            joined({dc_alone(0, 0), dc_alone(1, c.colour_dc_al), dc_alone(2, 1), coefficients_alone(1, 1),
                    coefficients_alone(2, 1)});
        SCOPED_TRACE(std::to_string(scans.size()) + " scans");
        const Bytes file = testing::encode_jpeg(kSide, kSide, 3, JCS_RGB, test_pixels(), [&](jpeg_compress_struct& cinfo) {
            cinfo.comp_info[0].h_samp_factor = 4;
            cinfo.comp_info[0].v_samp_factor = 4;
            cinfo.scan_info = scans.data();
            cinfo.num_scans = static_cast<int>(scans.size());
        });
        const std::string path = dir.file("scans.jpg");
        testing::write_bytes(path, file);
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

// Every scan walks all blocks of its components however little data it
// carries; the scans of a frame together may pass over its blocks 16 times,
// well above the 6 of libjpeg's own progression. Past that the file is
// refused before the scan that passes it is read.
TEST(JpegDamage, ScansPassingOverTheImageMoreOftenThanAnEncoderWritesFail) {
    ScratchDir dir;
    const Bytes grey = grey_pixels();
    const std::vector<jpeg_scan_info> grey_scans = joined({dc_alone(0, 0), coefficients_alone(0, 0)});
    struct Case {
        std::size_t scans;  // the first this many of grey_scans
        bool arithmetic;
        bool decodes;
    };
    for (const Case c : {Case{16, false, true}, Case{17, false, false}, Case{16, true, true}, Case{17, true, false},
                         Case{64, false, false}}) {
        SCOPED_TRACE(std::to_string(c.scans) + (c.arithmetic ? " arithmetic scans" : " Huffman scans"));
        const std::string path = dir.file("passes.jpg");
        testing::write_bytes(path, grey_jpeg(grey, {grey_scans.begin(), grey_scans.begin() + static_cast<std::ptrdiff_t>(c.scans)}, c.arithmetic));
        RgbImage image;
        const Status st = decode_image(path, image);
        if (c.decodes) {
            EXPECT_TRUE(st.ok()) << st.error().joined();
            EXPECT_EQ(image.height, kSide);
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path +
                                           ": invalid JPEG data: more scan passes over the image than any encoder writes");
        EXPECT_FALSE(image.begun);
    }
}

// Without successive approximation each coefficient comes in one scan; when
// the last is lost with the end of the file, its coefficients never had a
// first scan, however few. Closed with an end marker, the same bytes are a
// file whose encoder sent only some coefficients, and decode as such.
TEST(JpegDamage, AProgressiveFileMissingItsLastCoefficientScanFailsWithoutItsEndMarker) {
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
            const std::size_t cut = markers(whole, kStartOfScan).back();
            const std::string path = dir.file("missing-scan.jpg");
            testing::write_bytes(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
            RgbImage image;
            Status st = decode_image(path, image);
            ASSERT_FALSE(st.ok());
            // The arithmetic decoder stops where the data ends.
            EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": invalid JPEG data: " +
                                               (arithmetic ? "Premature end of JPEG file"
                                                           : "scans are missing for part of the image"));
            EXPECT_FALSE(image.begun);

            const Bytes closed = cut_and_close(whole, cut);
            testing::write_bytes(path, closed);
            RgbImage short_script;
            st = decode_image(path, short_script);
            ASSERT_TRUE(st.ok()) << st.error().joined();
            EXPECT_TRUE(short_script.rgb == libjpeg_rgb(closed));
        }
    }
}

// Whole files that leave out what their decoder makes up by design: the
// zero bytes at the end of an arithmetic scan, which hold its last rows
// where they are flat, and the coefficient bits a progressive scan script
// does not send. Each decodes as libjpeg's own programs show it; without
// its end marker, the same data reads as cut short.
TEST(JpegDamage, FilesThatEndWithTheirEndMarkerDecodeAsLibjpegShowsThem) {
    ScratchDir dir;
    // 32 rows of texture, then 64 black ones.
    Bytes flat_bottom = test_pixels();
    flat_bottom.resize(3 * kSide * 32);
    flat_bottom.resize(3 * kSide * 96, 0);
    const auto grey_scans = [](std::vector<jpeg_scan_info> scans, bool arithmetic) {
        return [scans, arithmetic](const Bytes& grey) { return grey_jpeg(grey, scans, arithmetic); };
    };
    const std::vector<jpeg_scan_info> dc_only = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}};
    // The lowest bit of every coefficient never sent.
    const std::vector<jpeg_scan_info> unrefined = {{1, {0, 0, 0, 0}, 0, 0, 0, 1}, {1, {0, 0, 0, 0}, 1, 63, 0, 1}};
    const std::vector<jpeg_scan_info> low_frequencies = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 9, 0, 0}};
    struct Case {
        std::string name;
        Bytes file;
        std::string cause_without_end_marker;
    };
    const std::string premature = "invalid JPEG data: Premature end of JPEG file";
    const std::vector<Case> cases = {
        {"arithmetic, the last 64 rows black", testing::jpeg_bytes(kSide, 96, flat_bottom, {.arithmetic = true}),
         premature},
        {"arithmetic, a flat grey image",
         testing::encode_jpeg(64, 64, 1, JCS_GRAYSCALE, Bytes(64 * 64, 128),
                              [](jpeg_compress_struct& cinfo) { cinfo.arith_code = TRUE; }),
         premature},
        {"progressive, the DC alone", grey_scans(dc_only, false)(grey_pixels()), kScansMissing},
        {"progressive, the lowest bits unsent", grey_scans(unrefined, false)(grey_pixels()), kScansMissing},
        {"progressive, coefficients 10 to 63 unsent", grey_scans(low_frequencies, false)(grey_pixels()),
         kScansMissing},
        {"arithmetic progressive, the lowest bits unsent", grey_scans(unrefined, true)(grey_pixels()), premature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("whole.jpg");
        testing::write_bytes(path, c.file);
        RgbImage image;
        Status st = decode_image(path, image);
        ASSERT_TRUE(st.ok()) << st.error().joined();
        const std::optional<Bytes> expected = libjpeg_rgb(c.file);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(image.rgb == *expected);

        testing::write_bytes(path, without_end_marker(c.file));
        st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause_without_end_marker);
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

// Layouts the standard has that libjpeg does not read say so, in the
// engine's words rather than libjpeg's. Each is a whole file's header with
// the one field changed; the decoder stops there.
TEST(JpegLayouts, ValidLayoutsThatAreNotReadAreUnsupported) {
    ScratchDir dir;
    const Bytes baseline = testing::jpeg_bytes(kSide, kSide, test_pixels(), {});
    const std::size_t frame = markers(baseline, 0xC0).front();
    const auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = baseline;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(frame + at));
        return b;
    };
    // Luma at three times the chroma's width; then one chroma component
    // claims twice, which no whole upsampling makes.
    Bytes thirds = testing::encode_jpeg(kSide, kSide, 3, JCS_RGB, test_pixels(), [](jpeg_compress_struct& cinfo) {
        cinfo.comp_info[0].h_samp_factor = 3;
        cinfo.comp_info[0].v_samp_factor = 1;
    });
    thirds[markers(thirds, 0xC0).front() + 14] = 0x21;
    struct Case {
        std::string name;
        Bytes file;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"lossless", with(1, {0xC3}), "unsupported JPEG layout: lossless coding"},
        {"lossless, arithmetic", with(1, {0xCB}), "unsupported JPEG layout: lossless coding"},
        {"hierarchical", with(1, {0xC5}), "unsupported JPEG layout: hierarchical coding"},
        {"hierarchical, its own header first", with(1, {0xDE}), "unsupported JPEG layout: hierarchical coding"},
        {"JPEG-LS", with(1, {0xF7}), "unsupported JPEG layout: JPEG-LS coding"},
        {"12-bit samples", with(4, {12}), "unsupported JPEG layout: 12-bit samples"},
        {"height given after the data", with(5, {0, 0}),
         "unsupported JPEG layout: the height given after the data (DNL marker)"},
        {"65535 pixels wide", with(7, {0xFF, 0xFF}), "unsupported JPEG layout: a side longer than 65500 pixels"},
        {"two components", testing::encode_jpeg(kSide, kSide, 2, JCS_UNKNOWN, Bytes(kSide * kSide * 2, 77)),
         "unsupported JPEG layout: 2 colour components"},
        {"sampling factors 3 and 2", thirds,
         "unsupported JPEG layout: colour sampling factors that do not divide one another"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("layout.jpg");
        testing::write_bytes(path, c.file);
        RgbImage image;
        const Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause);
    }
}

// A Huffman file too small for one bit per block of its image is refused
// from its header, before libjpeg takes memory for the image it claims.
TEST(JpegDamage, AFileTooShortForItsBlocksFailsBeforeItsScans) {
    ScratchDir dir;
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        Bytes file = testing::jpeg_bytes(kSide, kSide, test_pixels(), {.progressive = progressive});
        const std::size_t frame = markers(file, 0xC0 + (progressive ? 2 : 0)).front();
        file[frame + 5] = file[frame + 7] = 0x1F;  // 8000 x 8000 pixels
        file[frame + 6] = file[frame + 8] = 0x40;
        const std::string path = dir.file("claims.jpg");
        testing::write_bytes(path, file);
        RgbImage image;
        const Status st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to decode image: " + path +
                                           ": invalid JPEG data: the file is too short for the image its header claims");
        EXPECT_FALSE(image.begun);
    }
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
