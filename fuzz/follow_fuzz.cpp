// Follow mode over a finished stream: the first input byte is the announced
// record count, the rest is the manifest file. The stream is read by the
// real loop (header, record lines, separators, closing line) with a clock
// that never waits and a batch runner that detects nothing. Beyond memory
// safety:
// - batches arrive in order, none empty, and never beyond the announced
//   count;
// - a stream that was read whole is also a plain manifest (its lines joined
//   are one JSON document) with the same settings and photos, since the
//   publisher and the plain reader must agree on what a stream says.
#include "fuzz_check.hpp"
#include "manifest_compare.hpp"
#include "manifest_reader.hpp"
#include "preview_stream.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace kestrine;
using kestrine::fuzz::require;

constexpr std::string_view kHeaderEnd = ",\"photos\":[\n";

// A header that names a progress file would make the stream write it
// wherever the input says; such inputs are left out.
bool names_progress_file(std::string_view text) {
    const std::string_view header = text.substr(0, text.find('\n') + 1);
    if (!header.ends_with(kHeaderEnd)) return false;
    const Expected<Manifest> m = read_manifest(std::string(header) + "]}");
    return m && m->settings.progressPath.has_value();
}

struct StreamFile {
    int fd;
    explicit StreamFile(std::string_view text) : fd(::memfd_create("stream", MFD_CLOEXEC)) {
        require(fd >= 0, "memfd_create failed");
        require(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
                "writing the stream failed");
    }
    ~StreamFile() { ::close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::uint64_t expected = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (names_progress_file(text)) return -1;
    const StreamFile file(text);

    std::vector<ManifestPhoto> seen;
    PreviewStreamOptions options;
    options.idle_limit = std::chrono::seconds(0);
    const auto start = std::chrono::steady_clock::time_point{};
    options.now = [start] { return start; };
    options.sleep = [](std::chrono::steady_clock::duration) {};
    options.run_batch = [&](std::vector<ManifestPhoto> photos, const DetectSettings&,
                            const std::optional<std::string>& progress_path,
                            std::uint64_t completed_before, std::uint64_t total) {
        require(!photos.empty(), "an empty batch");
        require(!progress_path, "a progress file that the header did not name");
        require(completed_before == seen.size(), "a batch that does not follow the last one");
        require(completed_before + photos.size() <= total && total <= expected,
                "a batch beyond the announced count");
        std::vector<PhotoResult> results;
        for (ManifestPhoto& photo : photos) {
            PhotoResult r;
            r.id = photo.id;
            results.push_back(std::move(r));
            seen.push_back(std::move(photo));
        }
        return results;
    };

    const Expected<PreviewStreamRun> run = run_preview_stream(file.path(), expected, options);
    if (!run) {
        require(!run.error().message.empty(), "an error without a message");
        return 0;
    }
    require(run->results.size() == seen.size(), "results lost or added");
    for (std::size_t i = 0; i < seen.size(); ++i) {
        require(run->results[i].id == seen[i].id, "results out of order");
    }
    const Expected<Manifest> whole = read_manifest(text);
    require(whole.ok(), "a stream read in follow mode is no plain manifest: " +
                            (whole ? std::string() : whole.error().message));
    require(whole->version == 1, "a stream of another version was read");
    require(fuzz::same_settings(whole->settings, run->settings),
            "follow mode and plain reading disagree on the settings");
    require(fuzz::same_photos(whole->photos, seen),
            "follow mode and plain reading disagree on the photos");
    return 0;
}
