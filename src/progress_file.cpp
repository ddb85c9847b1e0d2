#include "progress_file.hpp"

#include "console.hpp"
#include "json_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

namespace {

// Whether the rename may put a regular file where `path` is. A regular file
// or nothing at all may be replaced, and so may a symbolic link, which the
// rename replaces itself, never what it points to. Anything else that
// exists there (a device node, a pipe, a socket, a directory) is some other
// party's and stays: run as root, the rename would swap even the system's
// null device for a file of progress.
bool may_replace(const std::string& path) {
    struct stat st;
    // Nothing there, or nothing to be learned: the write and the rename
    // decide, as for any other path.
    if (::lstat(path.c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

std::string progress_text(std::uint64_t completed, std::uint64_t total, std::string_view caption) {
    std::string out = "{\"completed\":";
    json_write_u64(out, completed);
    out += ",\"total\":";
    json_write_u64(out, std::max<std::uint64_t>(total, 1));
    out += ",\"caption\":";
    json_write_string(out, caption);
    out += '}';
    return out;
}

// Opens a fresh sibling for writing: a file this call creates itself, in the
// progress path's directory. Exclusive creation never opens what is already
// at the name: a link there would carry the text to the file it points to (a
// hard link is that file), and a pipe would hold the run until some reader
// came. A regular file or a symbolic link there is taken for a sibling left
// behind by a run that was cut short, and its name is removed, so that one
// crash cannot stop progress for good; removing a name writes through
// nothing. Any other node (a pipe, a device, a socket, a directory) is
// someone else's and stays: the step is then dropped, as it is when
// something takes the name again before the second try. Returns -1 when no
// fresh file was made.
int create_sibling(const std::string& temp) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(temp.c_str(), kFlags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (::lstat(temp.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return -1;
    if (::unlink(temp.c_str()) != 0) return -1;
    return ::open(temp.c_str(), kFlags, 0666);
}

}  // namespace

std::optional<std::string> progress_temp_path(const std::string& path) {
    constexpr std::string_view kSuffix = ".progress.tmp";
    if (path.empty() || path.back() == '/') return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name(path.data() + start, path.size() - start);
    if (name == "." || name == ".." || name.ends_with(kSuffix)) return std::nullopt;

    // The extension follows the last full stop, unless that full stop opens
    // the name; only the text after the full stop is replaced.
    const std::size_t dot = name.rfind('.');
    const std::size_t stem_end = (dot == std::string_view::npos || dot == 0) ? path.size() : start + dot;
    return path.substr(0, stem_end) + std::string(kSuffix);
}

void write_progress(const std::optional<std::string>& path, std::uint64_t completed,
                    std::uint64_t total, std::string_view caption) {
    if (!path) return;
    const std::string text = progress_text(completed, total, caption);
    // A name with a NUL byte cannot be handed to the system as it is: cut
    // short, it would name some other file.
    if (path->find('\0') != std::string::npos) return;
    const std::optional<std::string> sibling = progress_temp_path(*path);
    if (!sibling) return;
    const std::string& temp = *sibling;
    if (!may_replace(*path)) return;
    // Progress is advisory: every failure is dropped. The rename makes the
    // new content appear whole, so a polling reader never sees half of it.
    const int fd = create_sibling(temp);
    if (fd < 0) return;
    bool written = write_all_fd(fd, text);
    if (::close(fd) != 0) written = false;
    // A sibling that could not be written whole (the disk is full, say) or
    // not renamed would lie next to the caller's files for good.
    const bool moved = written && std::rename(temp.c_str(), path->c_str()) == 0;
    if (!moved) (void)::unlink(temp.c_str());
}

}  // namespace kestrine
