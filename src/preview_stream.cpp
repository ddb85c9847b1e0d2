#include "preview_stream.hpp"

#include "batch_driver.hpp"
#include "growing_file_reader.hpp"
#include "json_reader.hpp"
#include "manifest_reader.hpp"
#include "progress_file.hpp"

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

namespace kestrine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeaderEnd = ",\"photos\":[\n";
constexpr std::string_view kClosingLine = "]}";

// The header holds the version, the settings and the opening of the photo
// array; closing that array makes it a whole manifest with no photos.
Expected<DetectSettings> read_header(const std::string& header) {
    if (header.size() < kHeaderEnd.size() || !header.ends_with(kHeaderEnd)) {
        return Error::make("invalid preview header");
    }
    Expected<Manifest> manifest = read_manifest(header + std::string(kClosingLine));
    if (!manifest) return manifest.error().context("invalid preview settings");
    if (manifest->version != 1) {
        return Error::make("unsupported manifest version: " + std::to_string(manifest->version));
    }
    return std::move(manifest->settings);
}

Expected<ManifestPhoto> read_record(std::string_view text) {
    JsonReader reader(text);
    Expected<ManifestPhoto> photo = read_manifest_photo(reader);
    if (!photo) return photo.error().context("invalid preview entry");
    Status end = read_document_end(reader);
    if (!end) return end.error().context("invalid preview entry");
    return photo;
}

// The publisher only appends. A file now shorter than what was read has been
// rewritten, and what it grows into next would be read from the middle of
// some other text.
Status check_not_shrunk(const GrowingFileReader& reader) {
    Expected<std::optional<std::uint64_t>> size = reader.regular_file_size();
    if (!size) return size.error();
    if (!*size || **size >= reader.bytes_read()) return ok_status();
    return Error::make("manifest shrank while being followed: it now holds " +
                       std::to_string(**size) + (**size == 1 ? " byte, " : " bytes, ") +
                       std::to_string(reader.bytes_read()) + " were already read");
}

// Called after every read, before the line is looked at: what was read
// stays within the limits, or the run ends before it takes more memory.
Status check_within_limits(const GrowingFileReader& reader, const std::string& line,
                           const std::string& path, const PreviewStreamOptions& options) {
    std::string cause;
    if (line.size() >= options.line_limit && !line.ends_with('\n')) {
        cause = manifest_line_too_long(options.line_limit);
    } else if (reader.bytes_read() > options.manifest_limit) {
        cause = manifest_too_long(options.manifest_limit);
    } else {
        return ok_status();
    }
    return Error::with_cause("failed to read manifest: " + path, std::move(cause));
}

struct World {
    std::function<Clock::time_point()> now;
    std::function<void(Clock::duration)> sleep;
    BatchRunner run_batch;
};

World world_of(const PreviewStreamOptions& options) {
    World w{options.now, options.sleep, options.run_batch};
    if (!w.now) w.now = [] { return Clock::now(); };
    if (!w.sleep) w.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
    if (!w.run_batch) w.run_batch = detect_batch_parallel;
    return w;
}

}  // namespace

Expected<PreviewStreamRun> run_preview_stream(const std::string& manifest_path,
                                              std::uint64_t expected_count,
                                              const PreviewStreamOptions& options) {
    const World world = world_of(options);

    Expected<GrowingFileReader> opened = GrowingFileReader::open(manifest_path);
    if (!opened) return opened.error();
    GrowingFileReader& reader = *opened;

    // The publisher writes the header before it starts the engine, so it is
    // read once, without waiting for it. A pipe is written to only once the
    // engine holds it open: there the header is waited for as a record
    // would be, until it is whole, its writer closes the pipe, or the idle
    // limit ends the wait.
    std::string line;
    const Clock::time_point opened_at = world.now();
    Clock::duration header_pause = options.first_poll;
    for (;;) {
        if (Status read = reader.read_line(line, options.line_limit); !read) return read.error();
        if (Status bounded = check_within_limits(reader, line, manifest_path, options); !bounded) {
            return bounded.error();
        }
        if (line.ends_with('\n') || !reader.awaiting_writer()) break;
        if (world.now() - opened_at >= options.idle_limit) return publisher_idle_error();
        world.sleep(header_pause);
        header_pause = std::min(header_pause * 2, options.longest_poll);
    }
    Expected<DetectSettings> header = read_header(line);
    if (!header) return header.error();

    PreviewStreamRun run;
    run.settings = std::move(*header);
    const DetectSettings& settings = run.settings;
    write_progress(settings.progressPath, 0, expected_count, "Starting detection");

    std::uint64_t processed = 0;
    line.clear();
    bool finished = false;
    while (!finished) {
        const std::uint64_t remaining = expected_count > processed ? expected_count - processed : 0;
        std::vector<ManifestPhoto> batch;
        const Clock::time_point t0 = world.now();
        Clock::duration pause = options.first_poll;

        // Gather every complete record line available; wait only while none
        // has arrived.
        for (;;) {
            if (Status read = reader.read_line(line, options.line_limit); !read) return read.error();
            if (Status bounded = check_within_limits(reader, line, manifest_path, options); !bounded) {
                return bounded.error();
            }
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                if (line == kClosingLine) {
                    Expected<bool> end = reader.nothing_follows();
                    if (!end) return end.error();
                    if (!*end) return Error::make("unexpected data after preview list");
                    finished = true;
                    break;
                }
                if (batch.size() >= remaining) return Error::make("too many preview records");
                if (processed + batch.size() >= options.photo_limit) {
                    return Error::with_cause("failed to read manifest: " + manifest_path,
                                             manifest_too_many_photos(options.photo_limit));
                }
                std::string_view record = line;
                if (processed > 0 || !batch.empty()) {
                    if (record.empty() || record.front() != ',') {
                        return Error::make("missing preview separator");
                    }
                    record.remove_prefix(1);
                }
                Expected<ManifestPhoto> photo = read_record(record);
                if (!photo) return photo.error();
                batch.push_back(std::move(*photo));
                line.clear();
                continue;
            }
            // At the current end of the file; a partial line stays in `line`.
            if (Status kept = check_not_shrunk(reader); !kept) return kept.error();
            if (!batch.empty()) break;
            if (world.now() - t0 >= options.idle_limit) return publisher_idle_error();
            world.sleep(pause);
            pause = std::min(pause * 2, options.longest_poll);
        }

        if (!batch.empty()) {
            const std::uint64_t size = batch.size();
            // Until the closing line has been seen the true count is unknown,
            // so the captions show the announced one.
            const std::uint64_t total = finished ? processed + size : expected_count;
            std::vector<PhotoResult> results =
                world.run_batch(std::move(batch), settings, settings.progressPath, processed, total);
            // The first batch's results are taken whole: when the stream
            // was written before the engine came, that is every result, and
            // moving them one by one would hold them twice.
            if (run.results.empty()) {
                run.results = std::move(results);
            } else {
                for (PhotoResult& r : results) run.results.push_back(std::move(r));
            }
            processed += size;
        }
    }
    return run;
}

}  // namespace kestrine
