/*
 * Runs the engine from its arguments to the results line. The command line selects plain or follow
 * mode; both gather a list of photo results with the settings that belong to it and hand them to
 * the same finishing steps. Errors travel upwards as values, except a failed write of the results,
 * which is raised as a fault. Progress goes to the path in the settings, so nothing can be
 * reported there before the manifest has been read.
 */
#include "engine_main.hpp"

#include "batch_driver.hpp"
#include "console.hpp"
#include "fault.hpp"
#include "manifest_reader.hpp"
#include "preview_stream.hpp"
#include "progress_file.hpp"
#include "results_writer.hpp"
#include "roll/roll_stabilization.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

namespace {

constexpr std::string_view kFollowFlag = "--follow";

// The index must be below args.size(); parse_command_line checks the length before each call.
Expected<std::string_view> argument(std::span<const char* const> args, std::size_t index) {
    std::string_view text(args[index]);
    if (!is_valid_utf8(text)) {
        return Error::make("command-line argument " + std::to_string(index) +
                           " is not valid UTF-8");
    }
    return text;
}

Expected<int> run_plain(const std::string& path) {
    // The text goes as soon as it is read: at the byte limit it alone
    // would hold as much as all the records made of it.
    Expected<Manifest> read = [&]() -> Expected<Manifest> {
        Expected<std::string> text = read_manifest_file(path);
        if (!text) return text.error();
        return read_manifest_text(*text, path);
    }();
    if (!read) return read.error();
    Manifest& manifest = *read;
    // Checked before the first progress write, so an unsupported manifest ends the run without
    // reporting a start.
    if (manifest.version != 1) {
        return Error::make("unsupported manifest version: " + std::to_string(manifest.version));
    }
    // Taken before the photos are moved into the batch call. The settings are only referenced, so
    // the manifest has to live until finish_run returns.
    const std::uint64_t total = manifest.photos.size();
    const DetectSettings& settings = manifest.settings;
    write_progress(settings.progressPath, 0, total, "Starting detection");
    std::vector<PhotoResult> results = detect_batch_parallel(
        std::move(manifest.photos), settings, settings.progressPath, 0, total);
    return finish_run(results, settings);
}

Expected<int> run_follow(const std::string& path, std::uint64_t expected_count) {
    Expected<PreviewStreamRun> run = run_preview_stream(path, expected_count);
    // Only the idle timeout becomes an exit status here; other errors pass through to the caller.
    if (!run) return preview_timeout_exit(std::move(run.error()));
    return finish_run(run->results, run->settings);
}

}  // namespace

Expected<std::uint64_t> parse_preview_count(std::string_view text) {
    if (text.empty()) return Error::make("cannot parse integer from empty string");
    // One sign is dropped, so "+7" is 7, "++7" fails on the second sign, and a lone "+" is
    // reported as an invalid digit rather than as empty.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return Error::make("invalid digit found in string");
    // Left to right, so the first offence decides between a bad digit and
    // an overflow.
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = UINT64_MAX;
    for (char c : text) {
        if (c < '0' || c > '9') return Error::make("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The first test keeps value * 10 from wrapping in the second. At 1844674407370955161 a
        // next digit of 5 gives exactly the maximum and passes; a 6 is refused.
        if (value > kMax / 10 || value * 10 > kMax - digit) {
            return Error::make("number too large to fit in target type");
        }
        value = value * 10 + digit;
    }
    return value;
}

// Words are checked only when they are reached. The program name must be valid UTF-8 although it
// is not used, and so must a third word that is then ignored, but the words after that one are not
// looked at.
Expected<CommandLine> parse_command_line(std::span<const char* const> args) {
    if (!args.empty()) {
        auto program = argument(args, 0);
        if (!program) return program.error();
    }
    if (args.size() < 2) return Error::make("usage: kestrine-engine <manifest.json>");
    auto path = argument(args, 1);
    if (!path) return path.error();
    CommandLine line;
    line.manifest_path = std::string(*path);
    if (args.size() < 3) return line;
    auto mode = argument(args, 2);
    if (!mode) return mode.error();
    if (*mode != kFollowFlag) return line;
    if (args.size() < 4) return Error::make("expected preview count");
    auto count_text = argument(args, 3);
    if (!count_text) return count_text.error();
    Expected<std::uint64_t> count = parse_preview_count(*count_text);
    if (!count) return count.error();
    line.follow_count = *count;
    return line;
}

Expected<std::string> read_manifest_file(const std::string& path, std::size_t limit) {
    const auto failure = [&](std::string cause) {
        return Error::with_cause("failed to read manifest: " + path, std::move(cause));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(os_error_text(errno));
    // Closes the descriptor on every return below, the failures included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string text;
    // A regular file says how long it is: one that is too long fails before
    // a byte is read, and the others are read into one buffer of their size.
    struct stat st;
    if (::fstat(fd, &st) != 0) return failure(os_error_text(errno));
    // Pipes and files that report a size of 0 skip this and rely on the limit check in the loop,
    // which also catches a file that grows after its size was taken.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > limit) return failure(manifest_too_long(limit));
        text.reserve(static_cast<std::size_t>(size));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            return failure(os_error_text(errno));
        }
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        // The text never exceeds the limit, so the subtraction cannot wrap. With a limit of 100
        // and 90 bytes held, a read of 10 fits and one of 11 fails.
        if (got > limit - text.size()) return failure(manifest_too_long(limit));
        if (text.capacity() - text.size() < got) {
            // Doubled as the text grows, but never beyond the limit: the
            // string's own growth would reserve up to twice the limit.
            std::string grown;
            grown.reserve(std::min(std::max(2 * text.capacity(), text.size() + got), limit));
            grown.append(text);
            text.swap(grown);
        }
        text.append(buf, got);
    }
    // Checked on the whole text, because a character of several bytes may be split between two
    // reads.
    if (!is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");
    return text;
}

Expected<int> preview_timeout_exit(Error error) {
    // Error::context keeps the kind, so a timeout wrapped in further messages is still recognised.
    if (error.kind != ErrorKind::PublisherIdle) return error;
    write_stderr("timed out waiting for previews\n");
    return kExitPreviewTimeout;
}

int finish_run(std::vector<PhotoResult>& results, const DetectSettings& settings) {
    const std::uint64_t n = results.size();
    if (settings.stabilizeRoll) {
        write_progress(settings.progressPath, n, n, "Stabilizing similar scans");
        // Has to run before results_document, so that the printed line holds the stabilised
        // results.
        if (n > 0) stabilize_roll(results);
    }
    write_progress(settings.progressPath, n, n, "Detection complete");
    std::string line = results_document(results);
    // The line feed joins the text before the write, so document and ending go out in one call.
    line += '\n';
    int err = 0;
    if (!write_stdout(line, &err)) fault("failed printing to stdout: " + os_error_text(err));
    return kExitSuccess;
}

Expected<int> engine_main(std::span<const char* const> args) {
    Expected<CommandLine> line = parse_command_line(args);
    if (!line) return line.error();
    if (line->follow_count) return run_follow(line->manifest_path, *line->follow_count);
    return run_plain(line->manifest_path);
}

}  // namespace kestrine
