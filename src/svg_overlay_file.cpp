// Writing the overlay file: its name, the escaping of its text, the image
// reference and the replace-by-rename write.
#include "svg_overlay.hpp"

#include "console.hpp"
#include "error.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kestrine {

namespace {

namespace fs = std::filesystem;

// Walks `text` as UTF-8, calling visit(bytes, valid) once per character and
// once per maximal ill-formed subsequence, the unit that a lossy decoder turns
// into one replacement character.
template <class Visit>
void for_each_utf8_unit(std::string_view text, Visit visit) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = byte(i);
        std::size_t need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b < 0x80) {
            need = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b == 0xE0) {
            need = 2;
            lo = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            need = 2;
        } else if (b == 0xED) {
            need = 2;
            hi = 0x9F;  // no surrogates
        } else if (b == 0xF0) {
            need = 3;
            lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need = 3;
        } else if (b == 0xF4) {
            need = 3;
            hi = 0x8F;  // nothing beyond U+10FFFF
        } else {
            visit(text.substr(i, 1), false);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < text.size()) {
            const unsigned char c = byte(j);
            const bool fits = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!fits) break;
            ++j;
            ++got;
        }
        visit(text.substr(i, j - i), got == need);
        i = j;
    }
}

bool is_name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

Error os_error(int code) {
    return Error::make(os_error_text(code));
}

// A temporary name in the target's directory that no other writer in this
// or another process uses, so concurrent writers of the same overlay each
// fill their own file. It is short whatever the overlay's name: every name
// that fits the file-name limit must get its overlay. It begins with a full
// stop and ends in ".tmp", so it is never taken for an overlay.
fs::path temporary_sibling(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return target.parent_path() /
           (".overlay-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
}

// Replaces `target` with `text` through a temporary sibling and a rename, so
// a reader (or a concurrent writer of the same name) never sees a torn file.
Status replace_file(const fs::path& target, std::string_view text) {
    const fs::path temp = temporary_sibling(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    int err = 0;
    Status written = write_all_fd(fd, text, &err) ? ok_status() : os_error(err);
    if (::close(fd) != 0 && written.ok()) written = os_error(errno);
    if (written.ok() && ::rename(temp.c_str(), target.c_str()) != 0) written = os_error(errno);
    if (!written.ok()) ::unlink(temp.c_str());
    return written;
}

// Characters an XML 1.0 document may not hold, in any form: the C0 controls
// other than tab, line feed and carriage return (NUL included), and U+FFFE
// and U+FFFF. `unit` is one well-formed UTF-8 character.
bool is_xml_forbidden(std::string_view unit) {
    if (unit.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(unit.front());
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    }
    return unit == "\xEF\xBF\xBE" || unit == "\xEF\xBF\xBF";
}

}  // namespace

std::string escape_xml(std::string_view text) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    // Bytes that are no UTF-8 and characters XML cannot carry (not even as
    // a character reference) become the replacement character, so that the
    // document stays readable by any XML parser whatever the text holds.
    for_each_utf8_unit(text, [&](std::string_view unit, bool valid) {
        if (!valid || is_xml_forbidden(unit)) {
            out += kReplacement;
            return;
        }
        switch (unit.front()) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += unit;
        }
    });
    return out;
}

std::string overlay_file_name(std::string_view id) {
    std::string name;
    name.reserve(id.size() + 4);
    for_each_utf8_unit(id, [&](std::string_view unit, bool) {
        const unsigned char c = static_cast<unsigned char>(unit.front());
        name += unit.size() == 1 && is_name_char(c) ? static_cast<char>(c) : '_';
    });
    return name + ".svg";
}

Status write_overlay_svg(std::string_view directory, std::string_view id,
                         std::string_view preview_path, const OverlayInfo& info) {
    // Cut short at a NUL byte, either path would name some other place: the
    // directory would be created there.
    if (directory.find('\0') != std::string_view::npos) {
        return Error::make("the overlay directory contains a NUL byte");
    }
    if (preview_path.find('\0') != std::string_view::npos) {
        return Error::make("the preview path contains a NUL byte");
    }
    const fs::path dir{std::string(directory)};
    std::error_code ec;
    if (!dir.empty()) {
        fs::create_directories(dir, ec);
        if (ec) return os_error(ec.value());
    }
    const fs::path target = dir / overlay_file_name(id);

    const fs::path preview = fs::canonical(fs::path{std::string(preview_path)}, ec);
    if (ec) return os_error(ec.value());
    const std::string href = escape_xml("file://" + preview.native());

    return replace_file(target, overlay_svg_document(href, info));
}

}  // namespace kestrine
