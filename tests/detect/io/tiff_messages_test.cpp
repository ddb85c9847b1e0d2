// Which of libtiff's messages is damage is told by libtiff's own format
// string and the tag name it quotes: neither the file's path, however long
// and whatever it holds, nor how long the message grows changes the
// verdict or the cause the user reads.
#include "detect/io/tiff_messages.hpp"

#include "detect/io/image_decode.hpp"
#include "detect/io/image_fixtures.hpp"
#include "detect/io/tiff_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <memory>

namespace kestrine {
namespace {

using testing::ClassicTiff;
using testing::RgbImage;
using testing::ScratchDir;
using testing::TiffFixture;

using Bytes = std::vector<std::uint8_t>;

TiffFixture grey_strips() {
    TiffFixture f;
    f.width = 16;
    f.height = 8;
    f.rows_per_strip = 2;
    f.planes.resize(1);
    for (std::uint32_t i = 0; i < f.width * f.height; ++i) f.planes[0].push_back(static_cast<std::uint8_t>(i * 7));
    return f;
}

Bytes grey_to_rgb(const Bytes& grey) {
    Bytes out;
    for (const std::uint8_t v : grey) out.insert(out.end(), {v, v, v});
    return out;
}

// The file holds a value libtiff refuses for one tag while it reads the
// directory. A fill order of 3 decides how the samples' bits are read:
// damage; a resolution unit of 9 only describes the image. Each is
// decoded under a short path and under one of 600 bytes holding the other
// tag's name in quotes, as a directory name.
TEST(TiffMessages, TheVerdictAndItsCauseDoNotDependOnThePath) {
    ScratchDir dir;
    const TiffFixture f = grey_strips();
    const std::string plain = dir.file("plain.tif");
    testing::write_tiff(plain, f);
    struct Case {
        std::string name;
        std::uint16_t tag;
        std::uint32_t value;
        std::string quoted_in_path;
        std::string cause;  // empty: decodes as the plain file
    };
    const std::vector<Case> cases = {
        {"fill order 3", TIFFTAG_FILLORDER, 3, "\"Artist\"", "invalid TIFF data: Bad value 3 for \"FillOrder\" tag"},
        {"resolution unit 9", TIFFTAG_RESOLUTIONUNIT, 9, "\"FillOrder\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClassicTiff t(testing::read_bytes(plain));
        t.set({c.tag, TIFF_SHORT, 1, c.value});
        const std::filesystem::path deep = dir.path() / c.quoted_in_path / std::string(200, 'a') /
                                           std::string(200, 'b') / std::string(200, 'c');
        std::filesystem::create_directories(deep);
        const std::string long_path = (deep / "frame.tif").string();
        ASSERT_GT(long_path.size(), 600u);
        for (const std::string& path : {dir.file("frame.tif"), long_path}) {
            SCOPED_TRACE(path.size());
            testing::write_bytes(path, t.file());
            RgbImage image;
            const Status st = decode_image(path, image);
            if (c.cause.empty()) {
                ASSERT_TRUE(st.ok()) << st.error().joined();
                EXPECT_TRUE(image.rgb == grey_to_rgb(f.planes[0]));
            } else {
                ASSERT_FALSE(st.ok());
                EXPECT_EQ(st.error().joined(), "failed to decode image: " + path + ": " + c.cause);
            }
        }
    }
}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

int warn(TIFF* tif, TiffMessages& messages, const char* module, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = tiff_warning_handler(tif, &messages, module, fmt, ap);
    va_end(ap);
    return r;
}

int fail(TIFF* tif, TiffMessages& messages, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = tiff_error_handler(tif, &messages, "TIFFReadDirectory", fmt, ap);
    va_end(ap);
    return r;
}

// Warnings as libtiff words them, and texts made to read like the harmless
// ones but passed whole, as libtiff passes a codec's message: only
// libtiff's own format for a descriptive tag's repair is let through.
TEST(TiffMessages, AWarningIsToldByLibtiffsFormatNotByItsText) {
    ScratchDir dir;
    const std::string path = dir.file("plain.tif");
    testing::write_tiff(path, grey_strips());
    std::unique_ptr<TIFF, TiffClose> tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif);
    struct Case {
        const char* fmt;
        const char* arg;
        std::string damage;  // empty: harmless
    };
    const std::vector<Case> cases = {
        {"Incorrect count for \"%s\"; tag ignored", "Artist", ""},
        {"Incorrect count for \"%s\"; tag ignored", "FillOrder", "Incorrect count for \"FillOrder\"; tag ignored"},
        {"ASCII value for tag \"%s\" does not end in null byte", "ImageDescription", ""},
        {"%s", "Incorrect count for \"Artist\"; tag ignored", "Incorrect count for \"Artist\"; tag ignored"},
        {"%s", "Old-style LZW codes, convert file", "Old-style LZW codes, convert file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fmt) + " / " + c.arg);
        TiffMessages messages;
        warn(tif.get(), messages, "TIFFFetchNormalTag", c.fmt, c.arg);
        EXPECT_EQ(messages.damage, c.damage);
        EXPECT_EQ(tiff_data_damage(messages).has_value(), !c.damage.empty());
    }
    // Numbers before the quoted name are stepped over at their own widths.
    TiffMessages messages;
    warn(tif.get(), messages, "TIFFFetchNormalTag", "incorrect count for field \"%s\" (%lu, expecting %u); tag ignored",
         "PageNumber", 3ul, 2u);
    warn(tif.get(), messages, "TIFFFetchNormalTag", "Unknown field with tag %u (0x%x) encountered", 65000u, 65000u);
    EXPECT_EQ(messages.damage, "");
    warn(tif.get(), messages, "TIFFFetchNormalTag", "Wrong data type %u for \"%s\"; tag ignored", 12u, "Predictor");
    EXPECT_EQ(messages.damage, "Wrong data type 12 for \"Predictor\"; tag ignored");
}

// The handlers run inside libtiff: whatever they are given, they keep it in
// the room the messages set aside when made, so nothing is allocated there
// and no allocation failure can unwind through libtiff's frames.
TEST(TiffMessages, TheHandlersKeepTheirTextsWithoutAllocating) {
    TiffMessages messages;
    messages.reading_directory = true;
    const char* const first_error = messages.first_error.data();
    const char* const damage = messages.damage.data();
    const std::string long_text(5000, 'x');
    fail(nullptr, messages, "%s", long_text.c_str());
    EXPECT_EQ(messages.first_error.data(), first_error);
    EXPECT_EQ(messages.damage.data(), damage);
    EXPECT_FALSE(messages.first_error.empty());
    EXPECT_EQ(messages.first_error.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(messages.damage, messages.first_error);
}

}  // namespace
}  // namespace kestrine
