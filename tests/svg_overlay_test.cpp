#include "svg_overlay.hpp"

#include "utf8.hpp"

#include "test_support/scratch_dir.hpp"
#include "test_support/frame_fixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrine {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::ScratchDir;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// A well-formedness check of an XML 1.0 document without a prolog or a DTD,
// as the overlay is: strict UTF-8, only characters XML allows, one root
// element, every tag closed in order, attribute values quoted and unique, no
// '<' in attribute values, and every '&' the start of a predefined entity or
// of a character reference to an allowed character. Returns what is wrong,
// or an empty text.
class XmlCheck {
public:
    explicit XmlCheck(std::string_view doc) : doc_(doc) {}

    std::string run() {
        if (!is_valid_utf8(doc_)) return "not UTF-8";
        for (std::size_t i = 0; i < doc_.size();) {
            const std::size_t len = utf8_sequence_length(doc_, i);
            if (!is_char(code_point(doc_.substr(i, len)))) {
                return "forbidden character at byte " + std::to_string(i);
            }
            i += len;
        }
        skip_space();
        if (!element()) return error_;
        skip_space();
        if (pos_ != doc_.size()) return "text after the root element";
        return {};
    }

private:
    static char32_t code_point(std::string_view seq) {
        const auto b = [&](std::size_t k) {
            return static_cast<char32_t>(static_cast<unsigned char>(seq[k]));
        };
        if (seq.size() == 1) return b(0);
        char32_t cp = b(0) & (0xFF >> (seq.size() + 1));
        for (std::size_t k = 1; k < seq.size(); ++k) cp = (cp << 6) | (b(k) & 0x3F);
        return cp;
    }
    static bool is_char(char32_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
               (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    }
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }
    bool at_end() const { return pos_ >= doc_.size(); }
    char peek() const { return at_end() ? '\0' : doc_[pos_]; }
    bool take(std::string_view s) {
        if (doc_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }
    void skip_space() {
        while (!at_end() && std::string_view(" \t\n\r").find(peek()) != std::string_view::npos) {
            ++pos_;
        }
    }
    bool name(std::string& out) {
        const std::size_t start = pos_;
        const auto name_char = [](char c, bool first) {
            const unsigned char u = static_cast<unsigned char>(c);
            return std::isalpha(u) || c == '_' || c == ':' || u >= 0x80 ||
                   (!first && (std::isdigit(u) || c == '-' || c == '.'));
        };
        while (!at_end() && name_char(peek(), pos_ == start)) ++pos_;
        out = std::string(doc_.substr(start, pos_ - start));
        return !out.empty() || fail("name expected");
    }
    // After '&': a predefined entity or a character reference, up to ';'.
    bool reference() {
        const std::size_t semi = doc_.find(';', pos_);
        if (semi == std::string_view::npos) return fail("unterminated reference");
        const std::string_view body = doc_.substr(pos_, semi - pos_);
        pos_ = semi + 1;
        for (const char* entity : {"amp", "lt", "gt", "quot", "apos"}) {
            if (body == entity) return true;
        }
        if (body.size() < 2 || body[0] != '#') return fail("unknown entity");
        const bool hex = body[1] == 'x';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return fail("bad character reference");
        char32_t cp = 0;
        for (const char c : digits) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (hex ? !std::isxdigit(u) : !std::isdigit(u)) return fail("bad character reference");
            cp = cp * (hex ? 16 : 10) +
                 static_cast<char32_t>(std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10);
        }
        return is_char(cp) || fail("reference to a forbidden character");
    }
    bool attribute_value() {
        const char quote = peek();
        if (quote != '"' && quote != '\'') return fail("unquoted attribute value");
        ++pos_;
        while (!at_end() && peek() != quote) {
            if (peek() == '<') return fail("'<' in an attribute value");
            if (peek() == '&') {
                ++pos_;
                if (!reference()) return false;
            } else {
                ++pos_;
            }
        }
        return take(std::string_view(&quote, 1)) || fail("unterminated attribute value");
    }
    bool element() {
        if (!take("<")) return fail("element expected");
        std::string tag;
        if (!name(tag)) return false;
        std::set<std::string> seen;
        for (;;) {
            const std::size_t before = pos_;
            skip_space();
            if (take("/>")) return true;
            if (take(">")) break;
            if (pos_ == before) return fail("space expected before an attribute");
            std::string attr;
            if (!name(attr)) return false;
            if (!seen.insert(attr).second) return fail("repeated attribute " + attr);
            skip_space();
            if (!take("=")) return fail("'=' expected");
            skip_space();
            if (!attribute_value()) return false;
        }
        // Content: text, references and child elements up to the end tag.
        for (;;) {
            if (at_end()) return fail("unclosed element " + tag);
            if (take("</")) {
                std::string end;
                if (!name(end)) return false;
                if (end != tag) return fail("end tag " + end + " closes " + tag);
                skip_space();
                return take(">") || fail("'>' expected");
            }
            if (peek() == '<') {
                if (!element()) return false;
            } else if (peek() == '&') {
                ++pos_;
                if (!reference()) return false;
            } else if (take("]]>")) {
                return fail("']]>' in text");
            } else {
                ++pos_;
            }
        }
    }

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::string error_;
};

std::string xml_problem(std::string_view doc) { return XmlCheck(doc).run(); }

FrameCandidate box(std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b,
                   double angle, std::uint8_t state = kStateAccepted) {
    return test_support::frame_box(l, t, r, b, angle, 0.0, state);
}

// The whole document of a found frame: the chosen frame repeated first in
// the list is not drawn again, the two alternatives are drawn faint, one of
// them unrotated; the crop's pixel numbers land on exact halves-of-hundredths
// and round to even; the preview path is resolved and escaped.
TEST(OverlayWriter, FoundFrameDocumentText) {
    ScratchDir scratch("overlay-test");
    fs::create_directory(scratch.path() / "in");
    fs::create_directory(scratch.path() / "in" / "sub");
    touch(scratch.path() / "in" / "scan & <1>.png");

    const FrameCandidate chosen = box(100, 50, 900, 450, 1.5);
    const std::vector<FrameCandidate> list = {
        box(100, 50, 900, 450, 1.5 + 1e-10),
        box(40, 30, 940, 450, 0.0),
        box(60, 50, 940, 450, -0.75, kStateNotAccepted),
    };
    OverlayInfo info;
    info.width = 1024;
    info.height = 512;
    info.candidate = chosen;
    // Each product with W or H is exact and sits on a tie of the second
    // decimal: 100.125, 50.375, 800.625, 399.875.
    info.crop = NormalizedCrop{100.125 / 1024, 50.375 / 512, 900.75 / 1024, 450.25 / 512, 1.5};
    info.caption = "confidence 0.91 <a & \"b\"> it's";
    info.candidates = list;

    const fs::path out = scratch.path() / "out" / "deep";
    const std::string preview = (scratch.path() / "in" / "sub" / ".." / "scan & <1>.png").string();
    const Status st = write_overlay_svg(out.string(), "roll 1/frame#3", preview, info);
    ASSERT_TRUE(st.ok()) << st.error().joined();

    const std::string dir = scratch.path().string();
    const std::string expected =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"512\" viewBox=\"0 0 "
        "1024 512\">\n"
        "  <image href=\"file://" + dir + "/in/scan &amp; &lt;1&gt;.png\" x=\"0\" y=\"0\" "
        "width=\"1024\" height=\"512\" preserveAspectRatio=\"none\"/>\n"
        "  <rect x=\"40\" y=\"30\" width=\"900\" height=\"420\" fill=\"none\" stroke=\"#0a84ff\" "
        "stroke-width=\"2\" opacity=\"0.28\"/>\n"
        "  <rect x=\"60\" y=\"50\" width=\"880\" height=\"400\" fill=\"none\" stroke=\"#0a84ff\" "
        "stroke-width=\"2\" opacity=\"0.28\" transform=\"rotate(0.75 511.50 255.50)\"/>\n"
        "  <rect x=\"100\" y=\"50\" width=\"800\" height=\"400\" fill=\"none\" stroke=\"#ff3b30\" "
        "stroke-width=\"2\" stroke-dasharray=\"8 6\" transform=\"rotate(-1.50 511.50 255.50)\"/>\n"
        "  <rect x=\"100.12\" y=\"50.38\" width=\"800.62\" height=\"399.88\" fill=\"none\" "
        "stroke=\"#00ff66\" stroke-width=\"4\" transform=\"rotate(-1.50 511.50 255.50)\"/>\n"
        "  <rect x=\"12\" y=\"12\" width=\"760\" height=\"56\" fill=\"rgba(0,0,0,0.72)\"/>\n"
        "  <text x=\"24\" y=\"48\" font-family=\"Menlo, monospace\" font-size=\"22\" "
        "fill=\"#ffffff\">confidence 0.91 &lt;a &amp; &quot;b&quot;&gt; it's</text>\n"
        "</svg>\n";
    EXPECT_EQ(read_file(out / "roll_1_frame_3.svg"), expected);
    // Only the overlay itself: no temporary file is left behind.
    EXPECT_EQ(names_in(out), std::set<std::string>{"roll_1_frame_3.svg"});
}

TEST(OverlayWriter, NothingFoundDocumentText) {
    OverlayInfo info;
    info.width = 640;
    info.height = 480;
    info.caption = "No plausible film frame boundary found";
    EXPECT_EQ(overlay_svg_document("file:///p/a.png", info),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"480\" "
              "viewBox=\"0 0 640 480\">\n"
              "  <image href=\"file:///p/a.png\" x=\"0\" y=\"0\" width=\"640\" height=\"480\" "
              "preserveAspectRatio=\"none\"/>\n"
              "  \n"
              "  \n"
              "  \n"
              "  <rect x=\"12\" y=\"12\" width=\"760\" height=\"56\" fill=\"rgba(0,0,0,0.72)\"/>\n"
              "  <text x=\"24\" y=\"48\" font-family=\"Menlo, monospace\" font-size=\"22\" "
              "fill=\"#ffffff\">No plausible film frame boundary found</text>\n"
              "</svg>\n");
}

// Which candidates are drawn and how faint: the duplicate of the chosen frame
// is skipped only when a frame was really chosen, and the first list position
// stays the bright one even when it is skipped.
TEST(OverlayWriter, CandidateRectsSkipTheChosenAndFadeAllButTheFirst) {
    const FrameCandidate chosen = box(10, 20, 110, 90, 2.0);
    struct Case {
        const char* name;
        std::optional<FrameCandidate> chosen;
        std::vector<FrameCandidate> list;
        std::vector<std::string> opacities;  // of the drawn rectangles, in order
    };
    const Case cases[] = {
        {"duplicate within 1e-9 skipped", chosen,
         {box(10, 20, 110, 90, 2.0 + 1e-10), box(11, 20, 110, 90, 2.0)}, {"0.28"}},
        {"angle off by 0.001 drawn", chosen, {box(10, 20, 110, 90, 2.001)}, {"0.45"}},
        {"one pixel off drawn", chosen, {box(10, 20, 110, 91, 2.0), box(10, 20, 110, 90, 2.0)},
         {"0.45"}},
        {"nothing chosen", std::nullopt, {box(10, 20, 110, 90, 2.0), box(1, 2, 3, 4, 0.0)},
         {"0.45", "0.28"}},
        {"chosen in state none", box(10, 20, 110, 90, 2.0, kStateNone),
         {box(10, 20, 110, 90, 2.0)}, {"0.45"}},
        {"not-a-number angle never matches", box(10, 20, 110, 90, std::nan("")),
         {box(10, 20, 110, 90, std::nan(""))}, {"0.45"}},
    };
    for (const Case& c : cases) {
        OverlayInfo info;
        info.width = 200;
        info.height = 100;
        info.candidate = c.chosen;
        info.candidates = c.list;
        std::vector<std::string> got;
        for (const std::string& rect : overlay_candidate_rects(info)) {
            const auto at = rect.find("opacity=\"");
            ASSERT_NE(at, std::string::npos) << c.name;
            got.push_back(rect.substr(at + 9, 4));
        }
        EXPECT_EQ(got, c.opacities) << c.name;
    }
}

// The rotation attribute: absent at exactly zero (negative zero included),
// present for a not-a-number angle, centred on ((W - 1) / 2, (H - 1) / 2).
TEST(OverlayWriter, RotationAttribute) {
    struct Case {
        double angle;
        const char* suffix;
    };
    const Case cases[] = {
        {0.0, "fill=\"none\" stroke=\"#ff3b30\" stroke-width=\"2\" stroke-dasharray=\"8 6\"/>"},
        {-0.0, "fill=\"none\" stroke=\"#ff3b30\" stroke-width=\"2\" stroke-dasharray=\"8 6\"/>"},
        {1.5, " transform=\"rotate(-1.50 599.50 399.50)\"/>"},
        {-0.004, " transform=\"rotate(0.00 599.50 399.50)\"/>"},
        {std::nan(""), " transform=\"rotate(NaN 599.50 399.50)\"/>"},
    };
    for (const Case& c : cases) {
        OverlayInfo info;
        info.width = 1200;
        info.height = 800;
        info.candidate = box(0, 0, 10, 10, c.angle);
        const std::string doc = overlay_svg_document("", info);
        const auto line = doc.find("#ff3b30");
        ASSERT_NE(line, std::string::npos);
        const std::string rest = doc.substr(0, doc.find('\n', line));
        EXPECT_TRUE(rest.ends_with(c.suffix)) << c.angle << ": " << rest;
    }
}

TEST(OverlayWriter, CropScaledToTheRaster) {
    OverlayInfo info;
    info.width = 1000;
    info.height = 500;
    info.crop = NormalizedCrop{0.1, 0.2, 0.9, 0.8, 0.0};
    EXPECT_NE(overlay_svg_document("", info)
                  .find("  <rect x=\"100.00\" y=\"100.00\" width=\"800.00\" height=\"300.00\" "
                        "fill=\"none\" stroke=\"#00ff66\" stroke-width=\"4\"/>\n"),
              std::string::npos);
}

TEST(OverlayWriter, EscapeXml) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a<b>&\"c\" 'd'", "a&lt;b&gt;&amp;&quot;c&quot; 'd'"},
        {"&lt;", "&amp;lt;"},  // already escaped text is escaped once more
        {"plain é", "plain é"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_xml(c.in), c.out) << c.in;
}

TEST(OverlayWriter, FileNameFromId) {
    struct Case {
        std::string id;
        const char* name;
    };
    const Case cases[] = {
        {"roll 1/frame#3", "roll_1_frame_3.svg"},
        {"\xC3\xA9-1", "_-1.svg"},             // é: two bytes, one character
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", "__.svg"},  // a three-byte and a four-byte character
        {"..", "__.svg"},
        {"../up", "___up.svg"},
        {"/abs\\x", "_abs_x.svg"},
        {"Az-09_", "Az-09_.svg"},
        {"a\xFF" "b", "a_b.svg"},  // a byte that is no UTF-8 at all
        {"", ".svg"},
    };
    for (const Case& c : cases) EXPECT_EQ(overlay_file_name(c.id), c.name) << c.id;
}

// Ids that look like paths still land inside the overlay directory.
TEST(OverlayWriter, IdCannotLeaveTheDirectory) {
    ScratchDir scratch("overlay-test");
    touch(scratch.path() / "p.png");
    const fs::path dir = scratch.path() / "overlays";
    OverlayInfo info;
    info.width = 4;
    info.height = 3;
    for (const char* id : {"..", "../escape", "/abs", "a/../../b", "."}) {
        const Status st =
            write_overlay_svg(dir.string(), id, (scratch.path() / "p.png").string(), info);
        EXPECT_TRUE(st.ok()) << id;
    }
    EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"overlays", "p.png"}));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"__.svg", "___escape.svg", "_abs.svg",
                                                    "a_______b.svg", "_.svg"}));
}

// The checker itself: it must reject what the overlay must never hold.
TEST(OverlayWriter, XmlCheckRejectsMalformedDocuments) {
    EXPECT_EQ(xml_problem("<a b=\"1\" c='&amp;&#x41;'>t&lt;<d/></a>\n"), "");
    for (const char* bad : {"<a>\x01</a>", "<a>\xEF\xBF\xBF</a>", "<a>\xFF</a>", "<a b=\"<\"/>",
                            "<a>&</a>", "<a>&x;</a>", "<a>&#1;</a>", "<a></b>", "<a>", "<a/><b/>",
                            "<a b=\"1\" b=\"2\"/>", "<a b=1/>", "<a>]]></a>"}) {
        EXPECT_NE(xml_problem(bad), "") << bad;
    }
}

// A preview path or a caption holding characters XML forbids still gives a
// well-formed overlay: each such character, and each byte that is no UTF-8,
// shows as U+FFFD; every character XML allows is written as before.
TEST(OverlayWriter, ForbiddenCharactersBecomeTheReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string text;      // in the preview's file name and in the caption
        std::string expected;  // how both are written
    };
    const Case cases[] = {
        {"a\x01" "b", "a" + r + "b"},
        {"\x1B[31mred", r + "[31mred"},
        {"\x08\x0B\x0C\x1F", r + r + r + r},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r},                 // U+FFFE, U+FFFF
        {"\xED\xA0\x80", r + r + r},                          // a surrogate's bytes
        {"x\xFF" "y", "x" + r + "y"},
        {"&\x02<", "&amp;" + r + "&lt;"},
        // Allowed: written as they are.
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        // U+007F, U+0080, U+FFFD, U+FFFC, U+10FFFF
        {"\x7F\xC2\x80\xEF\xBF\xBD\xEF\xBF\xBC\xF4\x8F\xBF\xBF",
         "\x7F\xC2\x80\xEF\xBF\xBD\xEF\xBF\xBC\xF4\x8F\xBF\xBF"},
        {"a&b <c> \"d\" 'e'", "a&amp;b &lt;c&gt; &quot;d&quot; 'e'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ScratchDir scratch("overlay-test");
        const fs::path preview = scratch.path() / ("p" + c.text + ".png");
        touch(preview);
        const FrameCandidate chosen = box(1, 1, 3, 2, 0.0);
        OverlayInfo info;
        info.width = 4;
        info.height = 3;
        info.candidate = chosen;
        info.caption = "c" + c.text;
        ASSERT_TRUE(write_overlay_svg(scratch.path().string(), "id", preview.string(), info).ok());

        const std::string doc = read_file(scratch.path() / "id.svg");
        EXPECT_EQ(xml_problem(doc), "");
        const std::string href = "file://" + scratch.path().string() + "/p" + c.expected + ".png";
        EXPECT_NE(doc.find("<image href=\"" + href + "\" x="), std::string::npos);
        EXPECT_NE(doc.find(">c" + c.expected + "</text>"), std::string::npos);
    }
}

// A caption is any text: a NUL byte in it is a forbidden character too.
TEST(OverlayWriter, CaptionWithANulByte) {
    OverlayInfo info;
    info.width = 4;
    info.height = 3;
    info.caption = std::string("a\0b", 3);
    const std::string doc = overlay_svg_document("file:///p.png", info);
    EXPECT_EQ(xml_problem(doc), "");
    EXPECT_NE(doc.find(">a\xEF\xBF\xBD" "b</text>"), std::string::npos);
}

// Every overlay name up to the file-name limit gets its overlay, whatever
// the temporary name the write goes through; a longer name cannot exist, so
// that id gets none, and nothing is left behind either way.
TEST(OverlayWriter, NamesUpToTheFileNameLimit) {
    ScratchDir scratch("overlay-test");
    touch(scratch.path() / "p.png");
    const std::string preview = (scratch.path() / "p.png").string();
    const fs::path dir = scratch.path() / "o";
    std::string e_acute;  // 251 characters of two bytes each: a 255-byte name
    for (int k = 0; k < 251; ++k) e_acute += "\xC3\xA9";
    struct Case {
        std::string id;
        std::size_t name_bytes;
    };
    std::vector<Case> cases;
    for (std::size_t bytes = 244; bytes <= 255; ++bytes) {
        cases.push_back({std::string(bytes - 4, 'a'), bytes});
    }
    cases.push_back({e_acute, 255});
    std::set<std::string> expected;
    OverlayInfo info;
    info.width = 4;
    info.height = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_bytes);
        const std::string name = overlay_file_name(c.id);
        ASSERT_EQ(name.size(), c.name_bytes);
        info.caption = name;
        const Status st = write_overlay_svg(dir.string(), c.id, preview, info);
        EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().joined());
        EXPECT_EQ(read_file(dir / name), overlay_svg_document("file://" + preview, info));
        expected.insert(name);
    }
    // One byte over the limit: an error, and no file at all.
    EXPECT_FALSE(write_overlay_svg(dir.string(), std::string(252, 'b'), preview, info).ok());
    EXPECT_EQ(names_in(dir), expected);
}

// Ids that clean to the same name replace each other's overlay whole.
TEST(OverlayWriter, SameNameLastWriterWins) {
    ScratchDir scratch("overlay-test");
    touch(scratch.path() / "p.png");
    const std::string preview = (scratch.path() / "p.png").string();
    OverlayInfo info;
    info.width = 4;
    info.height = 3;
    info.caption = "first, with a longer caption than the second";
    ASSERT_TRUE(write_overlay_svg(scratch.path().string(), "a b", preview, info).ok());
    info.caption = "second";
    ASSERT_TRUE(write_overlay_svg(scratch.path().string(), "a_b", preview, info).ok());
    EXPECT_EQ(read_file(scratch.path() / "a_b.svg"),
              overlay_svg_document("file://" + preview, info));
}

// Parallel photos whose ids clean to one name: whatever order the writes
// finish in, the file holds one whole document, never a mix of two.
TEST(OverlayWriter, ConcurrentWritersOfOneNameLeaveAWholeDocument) {
    ScratchDir scratch("overlay-test");
    touch(scratch.path() / "p.png");
    const std::string preview = (scratch.path() / "p.png").string();
    const std::string dir = (scratch.path() / "o").string();
    constexpr int kWriters = 6;
    std::vector<std::string> captions;
    std::vector<std::vector<FrameCandidate>> lists;
    for (int w = 0; w < kWriters; ++w) {
        captions.push_back(std::string(20000 + 3000 * w, static_cast<char>('a' + w)));
        lists.push_back(std::vector<FrameCandidate>(200, box(w, w, 100 + w, 100 + w, 0.0)));
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            OverlayInfo info;
            info.width = 200;
            info.height = 200;
            info.caption = captions[w];
            info.candidates = lists[w];
            for (int k = 0; k < 10; ++k) {
                const std::string id = w % 2 == 0 ? "x y" : "x#y";
                EXPECT_TRUE(write_overlay_svg(dir, id, preview, info).ok());
            }
        });
    }
    for (std::thread& t : threads) t.join();

    const std::string got = read_file(fs::path(dir) / "x_y.svg");
    bool whole = false;
    for (int w = 0; w < kWriters; ++w) {
        OverlayInfo info;
        info.width = 200;
        info.height = 200;
        info.caption = captions[w];
        info.candidates = lists[w];
        whole = whole || got == overlay_svg_document("file://" + preview, info);
    }
    EXPECT_TRUE(whole);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"x_y.svg"});
}

// An empty overlay directory means the current directory.
TEST(OverlayWriter, EmptyDirectoryWritesIntoTheCurrentOne) {
    ScratchDir scratch("overlay-test");
    touch(scratch.path() / "p.png");
    const fs::path before = fs::current_path();
    fs::current_path(scratch.path());
    OverlayInfo info;
    info.width = 4;
    info.height = 3;
    const Status st = write_overlay_svg("", "id", "p.png", info);
    fs::current_path(before);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    EXPECT_EQ(read_file(scratch.path() / "id.svg"),
              overlay_svg_document("file://" + (scratch.path() / "p.png").string(), info));
}

// The writer's three failures: each returns an error and leaves no overlay
// (and no temporary file) behind.
TEST(OverlayWriter, FailuresWriteNothing) {
    ScratchDir scratch("overlay-test");
    const fs::path preview = scratch.path() / "p.png";
    touch(preview);
    touch(scratch.path() / "file");
    fs::create_directories(scratch.path() / "taken" / "id.svg");

    struct Case {
        const char* name;
        fs::path dir;
        fs::path preview;
    };
    const Case cases[] = {
        {"directory below a regular file", scratch.path() / "file" / "sub", preview},
        {"directory is a regular file", scratch.path() / "file", preview},
        {"preview does not resolve", scratch.path() / "made", scratch.path() / "gone.png"},
        {"overlay name taken by a directory", scratch.path() / "taken", preview},
    };
    for (const Case& c : cases) {
        OverlayInfo info;
        info.width = 4;
        info.height = 3;
        const Status st = write_overlay_svg(c.dir.string(), "id", c.preview.string(), info);
        EXPECT_FALSE(st.ok()) << c.name;
    }
    // The missing preview is found only after the directory was made.
    EXPECT_TRUE(fs::is_directory(scratch.path() / "made"));
    EXPECT_TRUE(fs::is_empty(scratch.path() / "made"));
    EXPECT_EQ(names_in(scratch.path() / "taken"), std::set<std::string>{"id.svg"});
    EXPECT_TRUE(fs::is_directory(scratch.path() / "taken" / "id.svg"));
}

// Cut short at the NUL byte, the directory "ov/x" would be created as "ov",
// and the preview would resolve to the file "p.png".
TEST(OverlayWriter, APathWithANulByteCreatesNothing) {
    ScratchDir scratch("overlay-test");
    const std::string preview = (scratch.path() / "p.png").string();
    touch(preview);
    const std::string nul("\0", 1);
    struct Case {
        std::string dir;
        std::string preview;
    };
    const Case cases[] = {
        {(scratch.path() / "ov").string() + nul + "/x", preview},
        {(scratch.path() / "ov").string(), preview + nul + ".jpg"},
    };
    for (const Case& c : cases) {
        OverlayInfo info;
        info.width = 4;
        info.height = 3;
        EXPECT_FALSE(write_overlay_svg(c.dir, "id", c.preview, info).ok());
        EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"p.png"});
    }
}

}  // namespace
}  // namespace kestrine
