// Follow mode: the manifest is a file that another process, the publisher, is
// still appending to. Its first line holds the version and the settings and
// ends with the opening of the photo array (`,"photos":[`); then comes one
// preview record per line (every record after the first led by a comma) and
// finally the closing line "]}". A line ends at its line feed, which alone
// is removed.
//
// The header must be complete when the stream is opened. After it, every
// complete record line available is gathered into one batch that is
// detected as soon as the reader reaches the current end of the file, so the
// batch sizes follow the publisher's pace. While no record waits, the file is
// polled with pauses growing from 2 ms to 16 ms; when no record has arrived
// for 120 seconds since the header was handled or since the last batch ran,
// the run ends with the PublisherIdle error. A line still missing its line
// feed is kept until the rest arrives and does not count as a new record.
// A file that becomes shorter than what was already read ends the run with
// an error, and so does one that grows beyond the manifest's limits (a line
// without end, more than a manifest may hold in all, or more photos than it
// may list).
//
// The file may also be a named pipe. It is read without ever blocking, so a
// writer that stalls with the pipe open meets the same idle limit; and since
// a pipe is written to only once the engine holds it open, its header is
// waited for under that limit too, counted from the opening.
#pragma once

#include "error.hpp"
#include "manifest.hpp"
#include "manifest_reader.hpp"
#include "photo_result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct PreviewStreamRun {
    std::vector<PhotoResult> results;  // in record order
    DetectSettings settings;           // as read from the header line
};

using BatchRunner = std::function<std::vector<PhotoResult>(
    std::vector<ManifestPhoto> photos, const DetectSettings& settings,
    const std::optional<std::string>& progress_path, std::uint64_t completed_before,
    std::uint64_t total)>;

struct PreviewStreamOptions {
    // How long the wait for a new record may last.
    std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(120);
    // The first pause after reaching the end of the file, doubled after every
    // poll up to `longest_poll`; a batch run starts the pauses over.
    std::chrono::steady_clock::duration first_poll = std::chrono::milliseconds(2);
    std::chrono::steady_clock::duration longest_poll = std::chrono::milliseconds(16);
    // The most the stream may hold, in all and in one line (its line feed
    // counted): a stream without end fails instead of filling memory.
    std::size_t manifest_limit = kManifestByteLimit;
    std::size_t line_limit = kManifestLineLimit;
    // The most records it may hold.
    std::size_t photo_limit = kManifestPhotoLimit;

    // What the loop uses of the world outside; empty means the monotonic
    // clock, sleeping the thread and the batch driver. Tests put their own
    // in place to drive a stream step by step.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;
    BatchRunner run_batch;
};

// Reads the stream at `manifest_path`, expecting `expected_count` records,
// and detects its photos. Failures to open or read the file are reported by
// the operating system's text alone.
Expected<PreviewStreamRun> run_preview_stream(const std::string& manifest_path,
                                              std::uint64_t expected_count,
                                              const PreviewStreamOptions& options = {});

}  // namespace kestrine
